/*
 * Swaps descriptor 2 for /dev/null while a guard lives, and sets an environment variable once per
 * process.
 */
#include "audio/alsa/quiet_guards.hpp"

#include <fcntl.h>
#include <stdlib.h>  // setenv
#include <unistd.h>

QuietStandardError::QuietStandardError() : saved_(dup(STDERR_FILENO)) {
    const FileDescriptor null(open("/dev/null", O_WRONLY | O_CLOEXEC));
    // Without a saved copy the destructor could not undo the redirection, so none is made.
    if (saved_.get() >= 0 && null.get() >= 0) {
        dup2(null.get(), STDERR_FILENO);
    }
}

QuietStandardError::~QuietStandardError() {
    if (saved_.get() >= 0) {
        dup2(saved_.get(), STDERR_FILENO);
    }
}

void keep_jack_servers_from_starting() {
    // Later calls skip this initializer and leave the environment alone.
    static const bool once = [] {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the host is made before any output thread
        return setenv("JACK_NO_START_SERVER", "1", 0) == 0;
    }();
    static_cast<void>(once);
}
