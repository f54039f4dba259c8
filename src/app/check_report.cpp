/*
 * Builds one text line per clip and sends it to standard output, pads in bank order, then the miss
 * clip. Each line is flushed before the next is built, so a write error surfaces at its own clip.
 * Durations use integer arithmetic only, so no digit is rounded.
 */
#include "app/check_report.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/fatal.hpp"

namespace {

// `value` as exactly `digits` decimal digits, then without its trailing zeros.
std::string fraction_digits(std::uint32_t value, int digits) {
    std::string text = std::to_string(value);
    // Leading zeros keep the place value: 50 with 6 digits becomes 000050, then 00005. A value
    // longer than `digits` would make the unsigned subtraction wrap.
    text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
    text.erase(text.find_last_not_of('0') + 1);
    return text;
}

std::string check_line(std::string_view name, const SoundClip& clip) {
    std::string line(name);
    line += "  ";
    line += format_duration(clip.duration);
    line += "  ";
    line += std::to_string(clip.channels);
    line += " ch  ";
    line += std::to_string(clip.sample_rate);
    line += " Hz\n";
    return line;
}

void write_line(const std::string& line) {
    // Cleared so that an earlier call's code is not blamed for this failure; if it stays zero, EIO
    // is reported.
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
        std::fflush(stdout) == 0) {
        return;
    }
    const int code = errno != 0 ? errno : EIO;
    std::clearerr(stdout);
    if (code == EBADF) {
        return;  // no standard output at all: nobody can read the line, and that is fine
    }
    fatal(std::string("failed printing to stdout: ") + std::strerror(code));
}

}  // namespace

std::string format_duration(Duration duration) {
    std::uint64_t whole = 0;
    std::uint32_t fraction = 0;
    int digits = 0;
    const char* unit = "ns";
    if (duration.seconds > 0) {
        whole = duration.seconds;
        fraction = duration.nanos;
        digits = 9;
        unit = "s";
    } else if (duration.nanos >= 1'000'000) {
        whole = duration.nanos / 1'000'000;
        fraction = duration.nanos % 1'000'000;
        digits = 6;
        unit = "ms";
    } else if (duration.nanos >= 1'000) {
        whole = duration.nanos / 1'000;
        fraction = duration.nanos % 1'000;
        digits = 3;
        unit = "\u00B5s";
    } else {
        whole = duration.nanos;
    }
    std::string text = std::to_string(whole);
    // Zero is skipped because stripping its zeros would leave a bare point: 2'000 ns gives 2µs,
    // 2'050 ns gives 2.05µs.
    if (fraction != 0) {
        text += '.';
        text += fraction_digits(fraction, digits);
    }
    text += unit;
    return text;
}

void CheckReport::print(const SoundBank& bank) {
    for (std::size_t i = 0; i < bank.pads.size(); ++i) {
        write_line(check_line(std::to_string(i + 1) + ".mp3", bank.pads[i]));
    }
    write_line(check_line("miss.mp3", bank.miss));
}
