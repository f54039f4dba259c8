// SIGINT and SIGTERM end the bench's PipeWire tools. Blocked before any thread starts, so
// that every thread leaves them to the main thread, which waits for them.
#pragma once

#include <signal.h>

inline sigset_t block_ending_signals() {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    return ending;
}
