// Standard output and standard error carry the program's bytes unchanged on Windows, as
// everywhere: no "\n" becomes "\r\n". Linked into the executable, so this runs before main.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

struct BinaryStandardStreams {
    BinaryStandardStreams() {
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
    }
};

const BinaryStandardStreams binary_standard_streams;

}  // namespace
