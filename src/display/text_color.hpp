// TextColor: the foreground colour of a terminal command.
#pragma once

#include <cstdint>
#include <variant>

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Dark grey: entry 8 of the 256-colour palette.
struct HelpGrey {
    friend bool operator==(const HelpGrey&, const HelpGrey&) = default;
};

using TextColor = std::variant<Rgb, HelpGrey>;
