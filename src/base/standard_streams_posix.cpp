#include <csignal>

#include "base/standard_streams.hpp"

void prepare_standard_streams() {
    // Without SIGPIPE the write returns EPIPE, which becomes the write's failure.
    std::signal(SIGPIPE, SIG_IGN);
}
