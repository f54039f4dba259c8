// The one way the program ends on a broken built-in invariant: a message on standard
// error naming the thread and the source location, then exit status 101 at once.
#pragma once

#include <source_location>
#include <string_view>

inline constexpr int FATAL_EXIT_STATUS = 101;

[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());
