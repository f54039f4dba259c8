// The output threads block every signal but the faults a thread makes itself, so the
// process's signals (resizes, interrupts) always reach the program's own threads.
#pragma once

#include <functional>

// Runs `start_thread` with every signal but SIGSEGV, SIGBUS, SIGFPE and SIGILL blocked on the
// calling thread, so that a thread it starts is born with them blocked; the caller's own
// mask is back when it returns.
void with_signals_blocked(const std::function<void()>& start_thread);
