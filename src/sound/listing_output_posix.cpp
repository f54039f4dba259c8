/*
 * Ignores SIGPIPE, so that writing to a pipe whose reader has gone returns an error instead of
 * ending the process.
 */
#include <csignal>

#include "sound/listing_output.hpp"

void prepare_listing_output() {
    std::signal(SIGPIPE, SIG_IGN);
}
