/*
 * Ignores SIGPIPE for the whole process.
 */
#include <csignal>

#include "sound/broken_pipe.hpp"

void ignore_broken_pipe_signal() {
    // Such writes now return EPIPE; programs started through exec inherit this.
    std::signal(SIGPIPE, SIG_IGN);
}
