#include "audio/signals_blocked_posix.hpp"

#include <pthread.h>
#include <signal.h>

void with_signals_blocked(const std::function<void()>& start_thread) {
    sigset_t all{};
    sigset_t previous{};
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    start_thread();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
