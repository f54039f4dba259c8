// Preloaded into the program by measure_interactive.py: notes the moment each sound is
// first handed to the sound server, that is the first block with a non-silent sample after
// a silent one, as a CLOCK_MONOTONIC time on a line of the file named by
// THWACK_PROBE_FILE. Assumes 32-bit float output, as the measuring server is set up.
#include <dlfcn.h>
#include <fcntl.h>
#include <pulse/stream.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

using WriteFunction = int (*)(pa_stream*, const void*, size_t, pa_free_cb_t, int64_t,
                              pa_seek_mode_t);

bool previous_block_silent = true;

int probe_file() {
    static const int fd = [] {
        const char* path = std::getenv("THWACK_PROBE_FILE");
        return path == nullptr ? -1 : ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }();
    return fd;
}

bool any_sound(const void* data, size_t bytes) {
    const auto* samples = static_cast<const float*>(data);
    for (size_t i = 0; i < bytes / sizeof(float); ++i) {
        if (std::fabs(samples[i]) > 1e-3F) {
            return true;
        }
    }
    return false;
}

// The program loads libpulse itself, privately, once it opens audio: the real function is
// in that library, which is not in the global scope the probe was preloaded into.
void* real_write() {
    if (void* next = dlsym(RTLD_NEXT, "pa_stream_write")) {
        return next;
    }
    void* library = dlopen("libpulse.so.0", RTLD_NOW | RTLD_NOLOAD);
    return library == nullptr ? nullptr : dlsym(library, "pa_stream_write");
}

}  // namespace

extern "C" int pa_stream_write(pa_stream* stream, const void* data, size_t bytes,
                               pa_free_cb_t free_data, int64_t offset, pa_seek_mode_t seek) {
    static const auto real = reinterpret_cast<WriteFunction>(real_write());
    const bool sound = data != nullptr && any_sound(data, bytes);
    if (sound && previous_block_silent && probe_file() >= 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        char line[48];
        const int length = std::snprintf(line, sizeof line, "%lld.%09ld\n",
                                         static_cast<long long>(now.tv_sec), now.tv_nsec);
        ssize_t written = ::write(probe_file(), line, static_cast<size_t>(length));
        (void)written;
    }
    previous_block_silent = !sound;
    return real(stream, data, bytes, free_data, offset, seek);
}
