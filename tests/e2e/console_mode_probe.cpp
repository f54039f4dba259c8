// Test-only Windows program, for the program's console under Wine: runs PROGRAM in this
// console and prints the console's input mode ("CONIN$") before PROGRAM starts and after it
// has ended, and PROGRAM's exit code:
//   before 0x01f7
//   status 1
//   after 0x01f7
//   console_mode_probe head PROGRAM [ARGUMENT]
//       PROGRAM's standard output goes into a pipe that the probe closes after the first
//       byte, as `PROGRAM | head -c1` would
//   console_mode_probe run PROGRAM [ARGUMENT]
//       PROGRAM's standard output is the probe's
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void print_input_mode(const char* when) {
    HANDLE input =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || GetConsoleMode(input, &mode) == FALSE) {
        std::printf("%s none\n", when);
    } else {
        std::printf("%s 0x%04lx\n", when, static_cast<unsigned long>(mode));
    }
    if (input != INVALID_HANDLE_VALUE) {
        CloseHandle(input);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const bool head = argc >= 3 && std::strcmp(argv[1], "head") == 0;
    if (argc < 3 || argc > 4 || (!head && std::strcmp(argv[1], "run") != 0)) {
        std::fprintf(stderr, "usage: console_mode_probe head|run PROGRAM [ARGUMENT]\n");
        return 2;
    }
    print_input_mode("before");
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (CreatePipe(&read_end, &write_end, &inheritable, 0) == FALSE) {
        return 3;
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = head ? write_end : GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::string command = std::string("\"") + argv[2] + "\"";
    if (argc == 4) {
        command += std::string(" ") + argv[3];
    }
    PROCESS_INFORMATION process{};
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process) == FALSE) {
        return 4;
    }
    CloseHandle(write_end);
    char byte = 0;
    DWORD read = 0;
    ReadFile(read_end, &byte, 1, &read, nullptr);
    CloseHandle(read_end);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    std::printf("status %lu\n", static_cast<unsigned long>(status));
    print_input_mode("after");
    return 0;
}
