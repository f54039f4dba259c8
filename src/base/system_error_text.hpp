// The operating system's own description of one of its error codes (Windows build).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/io_error.hpp"

// The system's message for `code` in UTF-8, without its trailing line break; a neutral
// "error 0x..." when the system has none.
std::string system_error_text(std::uint32_t code);

// "<what>: <the system's message>", carrying `code`.
IoError system_io_error(std::string_view what, std::uint32_t code);

// The same for the calling thread's last error (GetLastError).
IoError last_system_io_error(std::string_view what);
