// PadLoop: turns keys into clips and screen states until a quit key. It waits for input
// in slices of at most INPUT_WAIT, which are its only clock tick; the clock, the input,
// the drawing and the playing are handed in, so the loop itself does no I/O of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "app/clock.hpp"
#include "app/run_error.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "display/input.hpp"
#include "display/screen_state.hpp"
#include "sound/sound_bank.hpp"
#include "sound/sound_clip.hpp"

inline constexpr std::chrono::nanoseconds INPUT_WAIT{80'000'000};
// A hit or miss stays on screen until strictly more than this has passed.
inline constexpr std::chrono::nanoseconds HOLD_TIME{1'500'000'000};
// A hit continues the chain only if strictly less than this has passed.
inline constexpr std::chrono::nanoseconds COMBO_WINDOW{1'500'000'000};
inline constexpr float PLAY_VOLUME = 0.8F;

// Starts a clip and returns at once; playing never reports a failure.
using ClipPlayer = std::function<void(const SoundClip& clip, float volume)>;

// The combo after one more hit in the chain; it stops at the largest value.
std::uint32_t next_combo(std::uint32_t combo);

using ScreenDrawer = std::function<Result<void, IoError>(const ScreenState&)>;

class PadLoop {
  public:
    // The bank is only lent: it must outlive the loop.
    PadLoop(const SoundBank& bank, ClipPlayer play, InputSource& input, ScreenDrawer draw,
            MonotonicClock& clock);

    // Success when a quit key was read; otherwise the first failure of a wait, a read or
    // a draw. The terminal modes are the caller's business.
    Result<void, RunError> run();

  private:
    enum class Next { Continue, Quit };

    Result<Next, RunError> handle(const InputEvent& event);
    Result<Next, RunError> handle_key(const KeyEvent& key);
    Result<Next, RunError> hit(std::size_t pad_index);
    Result<Next, RunError> miss();
    Result<void, RunError> fall_back_to_idle_if_due();
    Result<void, RunError> draw_current();

    const SoundBank& bank_;
    ClipPlayer play_;
    InputSource& input_;
    ScreenDrawer draw_;
    MonotonicClock& clock_;

    ScreenState current_;
    Instant last_flash_{};
};
