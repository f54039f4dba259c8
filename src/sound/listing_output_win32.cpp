#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "sound/listing_output.hpp"

// Windows has no SIGPIPE: a write to a closed pipe already fails. Text mode would turn
// each line feed into CR LF; the listing's bytes are its own.
void prepare_listing_output() {
    const int descriptor = _fileno(stdout);
    if (descriptor >= 0) {  // no standard output handle at all: nothing to set
        _setmode(descriptor, _O_BINARY);
    }
}
