/*
 * Keeps a failure's message and its errno apart, joining the number on only in text().
 */
#include "base/io_error.hpp"

#include <cerrno>
#include <cstring>

IoError IoError::from_errno(std::string_view what) {
    // Copied first, because building the message may change errno.
    const int code = errno;
    IoError error;
    error.message = std::string(what) + ": " + std::strerror(code);
    error.os_code = code;
    return error;
}

std::string IoError::text() const {
    if (os_code == 0) {
        return message;
    }
    return message + " (os error " + std::to_string(os_code) + ")";
}
