// ScreenState: what one frame shows. Made by the pad loop, drawn by draw_screen.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ScreenKind : std::uint8_t { Hit, Miss, Idle };

struct ScreenState {
    ScreenKind kind = ScreenKind::Idle;
    std::uint32_t combo = 0;    // Hit only: hits in the current chain
    std::size_t pad_index = 0;  // Hit only: 0 to 7, key "1" is pad 0

    friend bool operator==(const ScreenState&, const ScreenState&) = default;
};
