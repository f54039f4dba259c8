#include <csignal>

#include "app/closed_pipes.hpp"

void make_closed_pipes_fail_writes() {
    // Without SIGPIPE the write returns EPIPE, which becomes the draw's failure.
    std::signal(SIGPIPE, SIG_IGN);
}
