#include "app/closed_pipes.hpp"

// Windows has no SIGPIPE: a write to a closed pipe already fails.
void make_closed_pipes_fail_writes() {}
