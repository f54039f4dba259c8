// Test-only Windows program: takes the console over as the program does, then ends the way it
// is told, without giving it back by the program's own road:
//   console_takeover_probe fatal   fatal() on another thread
//   console_takeover_probe fault   a write through a null pointer, which nothing handles
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/fatal.hpp"
#include "display/terminal_mode.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: console_takeover_probe fatal|fault\n");
        return 2;
    }
    TerminalWriter standard_output;
    TerminalMode mode(standard_output, controlling_terminal(), process_terminal_rescue());
    if (auto entered = mode.enter(); !entered) {
        std::fprintf(stderr, "probe error: %s\n", entered.error().text().c_str());
        return 1;
    }
    if (std::strcmp(argv[1], "fatal") == 0) {
        std::thread([] { fatal("the probe's own fault"); }).join();
    } else if (std::strcmp(argv[1], "fault") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    return 0;
}
