// DeviceError: how the device layer fails, and the text it fails with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class DeviceErrorKind : std::uint8_t {
    DeviceNotAvailable,
    StreamTypeNotSupported,
    StreamConfigNotSupported,
    InvalidArgument,
    StreamIdOverflow,
    BackendSpecific,
};

// A failure reported by the device layer.
struct DeviceError {
    DeviceErrorKind kind = DeviceErrorKind::BackendSpecific;
    std::string description;  // BackendSpecific only: the system's or the host's own text

    // The device is missing, was unplugged, or its server has gone.
    static DeviceError not_available() { return {DeviceErrorKind::DeviceNotAvailable, {}}; }
    static DeviceError backend(std::string description) {
        return {DeviceErrorKind::BackendSpecific, std::move(description)};
    }

    // For diagnostics, named text() as every error's is: the kind's name; BackendSpecific
    // adds its description as an escaped, quoted string: BackendSpecific("no \"sink\"\n").
    std::string text() const;
    // For people: a sentence, used in the device-list and stream-fault lines.
    std::string sentence() const;

    friend bool operator==(const DeviceError&, const DeviceError&) = default;
};

// `text` in double quotes, with quotes and backslashes escaped and control characters
// written as \n, \r, \t, \0 or \u{hex}.
std::string quote_escaped(std::string_view text);

// A sound server that let a question time out.
DeviceError no_answer_from_server();
