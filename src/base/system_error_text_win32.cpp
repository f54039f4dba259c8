/*
 * Turns a Windows error code into UTF-8 by way of FormatMessageW's UTF-16, and wraps that text in
 * an IoError for callers that carry the code along.
 */
#include <windows.h>

#include <array>
#include <cstdio>

#include "base/system_error_text.hpp"
#include "base/wide_text.hpp"

std::string system_error_text(std::uint32_t code) {
    std::array<wchar_t, 512> buffer{};
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
    std::u16string text(reinterpret_cast<const char16_t*>(buffer.data()), length);
    // Cut so that more text can follow on the same line: "Access is denied.\r\n" becomes "Access
    // is denied".
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ' ||
                             text.back() == u'.')) {
        text.pop_back();
    }
    // A failed lookup has length 0 and ends up here too; code 5 would read "error 0x00000005".
    if (text.empty()) {
        std::array<char, 32> fallback{};
        std::snprintf(fallback.data(), fallback.size(), "error 0x%08lX",
                      static_cast<unsigned long>(code));
        return fallback.data();
    }
    return utf8_from_utf16(text);
}

IoError system_io_error(std::string_view what, std::uint32_t code) {
    IoError error;
    error.message = std::string(what) + ": " + system_error_text(code);
    error.os_code = static_cast<int>(code);
    return error;
}

IoError last_system_io_error(std::string_view what) {
    return system_io_error(what, GetLastError());
}
