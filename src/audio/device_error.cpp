/*
 * Turns a device failure into text in two forms: a compact diagnostic built from the kind's name,
 * and a full sentence for people. Both switch on the kind, and the description is read only for
 * BackendSpecific. The diagnostic passes that description through the escaper, so control
 * characters in it cannot break a line, while the sentence appends it as it stands.
 */
#include "audio/device_error.hpp"

#include <array>
#include <cstdio>

namespace {

std::string_view kind_name(DeviceErrorKind kind) {
    switch (kind) {
        case DeviceErrorKind::DeviceNotAvailable:
            return "DeviceNotAvailable";
        case DeviceErrorKind::StreamTypeNotSupported:
            return "StreamTypeNotSupported";
        case DeviceErrorKind::StreamConfigNotSupported:
            return "StreamConfigNotSupported";
        case DeviceErrorKind::InvalidArgument:
            return "InvalidArgument";
        case DeviceErrorKind::StreamIdOverflow:
            return "StreamIdOverflow";
        case DeviceErrorKind::BackendSpecific:
            return "BackendSpecific";
    }
    // Reached only by a value outside the enumerators; a switch without a default lets the
    // compiler warn when a new kind is not handled.
    return "BackendSpecific";
}

void append_code_point_escape(std::string& out, unsigned code_point) {
    std::array<char, 16> digits{};
    const int length = std::snprintf(digits.data(), digits.size(), "\\u{%x}", code_point);
    out.append(digits.data(), static_cast<std::size_t>(length));
}

}  // namespace

std::string quote_escaped(std::string_view text) {
    std::string out;
    // Room for the two quotes; each escape lengthens the text beyond this and may make the string
    // grow.
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up do not turn negative in the comparisons below where
        // char is signed.
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
            case '"':
                out += "\\\"";
                // Here and in the cases below, continue goes on to the next byte of the loop, past
                // the checks after the switch.
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (byte < 0x20 || byte == 0x7f) {
            append_code_point_escape(out, byte);
        } else if (byte == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080 to U+009F, the second set of control characters, in UTF-8.
            append_code_point_escape(out, static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            // Other bytes pass through unchanged, so the remaining UTF-8 sequences stay intact and
            // malformed ones are not repaired.
            out += static_cast<char>(byte);
        }
    }
    out += '"';
    return out;
}

std::string DeviceError::text() const {
    std::string out(kind_name(kind));
    if (kind == DeviceErrorKind::BackendSpecific) {
        out += '(';
        out += quote_escaped(description);
        out += ')';
    }
    return out;
}

std::string DeviceError::sentence() const {
    switch (kind) {
        case DeviceErrorKind::DeviceNotAvailable:
            return "The requested device is no longer available. For example, it has been "
                   "unplugged.";
        case DeviceErrorKind::StreamTypeNotSupported:
            return "The device cannot play an output stream of this kind.";
        case DeviceErrorKind::StreamConfigNotSupported:
            return "The device does not accept the requested stream format.";
        case DeviceErrorKind::InvalidArgument:
            return "The audio system rejected an argument as invalid.";
        case DeviceErrorKind::StreamIdOverflow:
            return "The device has no room for another stream.";
        case DeviceErrorKind::BackendSpecific:
            // Leaves the switch for the return below, the one sentence that needs the description.
            break;
    }
    return "A backend-specific error has occurred: " + description;
}

DeviceError no_answer_from_server() {
    return DeviceError::backend("the sound server did not answer in time");
}
