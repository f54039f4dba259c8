// An input/output failure of the operating system or the terminal, as text for the
// "Error: " line, with the system's error code where there is one.
#pragma once

#include <string>
#include <string_view>

struct IoError {
    std::string message;  // what failed and the system's text for it
    int os_code = 0;      // errno or GetLastError(); 0 when the failure is not the system's

    // The current errno, described: "<what>: <strerror> (os error <n>)".
    static IoError from_errno(std::string_view what);
    std::string text() const;
};
