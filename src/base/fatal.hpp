// The one way the program ends on a broken built-in invariant: what must not be left behind
// is put right first (the cleanup below), then a message on standard error naming the thread
// and the source location, then exit status 101 at once.
#pragma once

#include <string_view>

inline constexpr int FATAL_EXIT_STATUS = 101;

// The builtins (GCC and Clang alike) take the caller's file and line when used as default
// arguments.
[[noreturn]] void fatal(std::string_view message, const char* file = __builtin_FILE(),
                        int line = __builtin_LINE());

// What fatal() runs before its message: the program's last way of giving back what it holds
// outside the process (the taken-over terminal). It may run on any thread at any moment, and
// the one who sets it may also run it from a signal handler, so it must do only what is safe
// there. One at a time; null for none. Safe to set and read from any thread.
using FatalCleanup = void (*)();
void set_fatal_cleanup(FatalCleanup cleanup);
