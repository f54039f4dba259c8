#include "sound/broken_pipe.hpp"

// Windows has no SIGPIPE: a write to a closed pipe already fails with an error.
void ignore_broken_pipe_signal() {}
