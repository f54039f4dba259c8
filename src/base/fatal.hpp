// The one way the program ends on a broken built-in invariant: a message on standard
// error naming the thread and the source location, then exit status 101 at once.
#pragma once

#include <string_view>

inline constexpr int FATAL_EXIT_STATUS = 101;

// The builtins (GCC and Clang alike) take the caller's file and line when used as default
// arguments.
[[noreturn]] void fatal(std::string_view message, const char* file = __builtin_FILE(),
                        int line = __builtin_LINE());
