// Test-only, preloaded into the program (LD_PRELOAD): one write to standard output fails
// with EIO, as on a terminal whose output breaks down for a moment in the middle of a run.
// THWACK_FAILING_WRITE numbers it (1 is the first write to standard output); every other
// write goes through unchanged.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t);

long failing_write_number() {
    const char* number = std::getenv("THWACK_FAILING_WRITE");
    return number != nullptr ? std::atol(number) : 0;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    static const auto system_write = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    static const long failing = failing_write_number();
    static std::atomic<long> standard_output_writes{0};
    if (fd == STDOUT_FILENO && ++standard_output_writes == failing) {
        errno = EIO;
        return -1;
    }
    return system_write(fd, data, size);
}
