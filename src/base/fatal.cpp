#include "base/fatal.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {
// Static initialisation runs on the thread that enters main().
const std::thread::id MAIN_THREAD = std::this_thread::get_id();

std::atomic<FatalCleanup> fatal_cleanup{nullptr};
static_assert(std::atomic<FatalCleanup>::is_always_lock_free,
              "a signal handler reads it: it must not take a lock");
}  // namespace

void set_fatal_cleanup(FatalCleanup cleanup) {
    fatal_cleanup.store(cleanup);
}

void fatal(std::string_view message, const char* file, int line) {
    // First, so that the message lands where the person at the terminal can read it.
    if (const FatalCleanup cleanup = fatal_cleanup.load()) {
        cleanup();
    }
    const char* thread = std::this_thread::get_id() == MAIN_THREAD ? "main" : "audio output";
    std::string report = "thwack: fatal error in the ";
    report += thread;
    report += " thread at ";
    report += file;
    report += ':';
    report += std::to_string(line);
    report += ":\n";
    report += message;
    report += '\n';
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
    // No destructors, no atexit handlers: nothing may run on a broken invariant, least of
    // all the audio layer's closing notice.
    std::_Exit(FATAL_EXIT_STATUS);
}
