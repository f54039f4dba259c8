// A program that hangs where its test expects: its second thread blocks reading a pipe that
// nobody writes to, its main thread waits to join it. It says "stuck" once both are there.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <thread>

// Out of line and exported, so that every backtrace names them.
extern "C" [[gnu::noinline]] void stuck_reading_a_silent_pipe(int fd) {
    std::array<char, 1> byte{};
    while (read(fd, byte.data(), byte.size()) != 0) {
    }
}

extern "C" [[gnu::noinline]] void stuck_joining(std::thread& reader) {
    std::puts("stuck");
    std::fflush(stdout);
    reader.join();
    std::puts("joined");  // after the join, so that the join is no tail call
}

int main() {
    std::array<int, 2> ends{};
    if (pipe(ends.data()) != 0) {
        return 1;
    }
    std::thread reader(stuck_reading_a_silent_pipe, ends[0]);
    stuck_joining(reader);
    return 0;
}
