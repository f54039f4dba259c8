#include "audio/signals_blocked_posix.hpp"

#include <pthread.h>
#include <signal.h>

void with_signals_blocked(const std::function<void()>& start_thread) {
    sigset_t all{};
    sigset_t previous{};
    sigfillset(&all);
    // A fault the thread itself makes is delivered to it whatever its mask, and a blocked
    // one kills the process at once: left open, it reaches the handler that gives the
    // terminal back.
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        sigdelset(&all, fault);
    }
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    start_thread();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
