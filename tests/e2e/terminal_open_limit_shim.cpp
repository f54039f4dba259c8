// Test-only, preloaded into the program (LD_PRELOAD): opening the controlling terminal by its
// name, "/dev/tty", works THWACK_TERMINAL_OPENS times; every open of it after those fails with
// ENXIO, as for a process that has no controlling terminal. Every other open goes through.
#include <dlfcn.h>
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using OpenFunction = int (*)(const char*, int, ...);

long allowed_opens() {
    const char* number = std::getenv("THWACK_TERMINAL_OPENS");
    return number != nullptr ? std::atol(number) : 0;
}

// Whether this open of `path` may go on to the system.
bool may_open(const char* path) {
    static const long allowed = allowed_opens();
    static std::atomic<long> terminal_opens{0};
    return std::strcmp(path, "/dev/tty") != 0 || ++terminal_opens <= allowed;
}

// The system's own open, unless the terminal's opens are used up; the mode is read only where
// the flags ask for one.
int open_through(const char* path, int flags, mode_t mode) {
    if (!may_open(path)) {
        errno = ENXIO;
        return -1;
    }
    const auto system_open = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
    return system_open(path, flags, mode);
}

}  // namespace

// The calls the program makes: open, and in fortified builds __open_2 where the flags are
// not known at compile time. Nothing here asks for large-file offsets, so the open64 forms go
// uncalled.
extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    return open_through(path, flags, mode);
}

extern "C" int __open_2(const char* path, int flags) {  // the C library's own name
    return open_through(path, flags, 0);
}
