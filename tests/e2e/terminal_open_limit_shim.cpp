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

// The system's own `name`, called with the mode only where the flags ask for one.
int open_through(const char* name, const char* path, int flags, mode_t mode) {
    if (!may_open(path)) {
        errno = ENXIO;
        return -1;
    }
    const auto system_open = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, name));
    return system_open(path, flags, mode);
}

mode_t mode_of(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
}

}  // namespace

// The plain calls, and the checked ones that fortified builds make when the flags are not
// known at compile time.
extern "C" int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    return open_through("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    return open_through("open64", path, flags, mode);
}

extern "C" int __open_2(const char* path, int flags) {
    return open_through("open", path, flags, 0);
}

extern "C" int __open64_2(const char* path, int flags) {
    return open_through("open64", path, flags, 0);
}
