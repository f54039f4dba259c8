#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <initializer_list>

#include "base/standard_streams.hpp"

// Windows has no SIGPIPE: a write to a closed pipe already fails. Text mode is what would
// change the bytes.
void prepare_standard_streams() {
    for (std::FILE* stream : {stdout, stderr}) {
        const int descriptor = _fileno(stream);
        if (descriptor >= 0) {  // no such handle at all: nothing to set
            _setmode(descriptor, _O_BINARY);
        }
    }
}
