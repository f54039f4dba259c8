// The controlling terminal on POSIX, opened by name so that redirected standard input and
// output do not matter, and a missing terminal fails cleanly.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <utility>

#include "base/file_descriptor_posix.hpp"
#include "display/terminal_device.hpp"

namespace {

constexpr const char* TERMINAL_PATH = "/dev/tty";

// Written to standard output when a signal kills the program while the terminal is taken
// over: cursor shown, main screen.
constexpr char RESTORE_BYTES[] = "\x1b[?25h\x1b[?1049l";

constexpr std::array<int, 4> FATAL_SIGNALS = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// The attributes in force before raw input went on. Written before the signal handlers are
// installed and cleared after they are removed, so a handler only ever reads it whole.
struct termios saved_attributes {};
volatile sig_atomic_t attributes_saved = 0;

struct sigaction previous_actions[FATAL_SIGNALS.size()];
bool handlers_installed = false;

// Gives the terminal back and dies of the same signal. Async-signal-safe calls only.
extern "C" void give_back_terminal_and_die(int signal_number) {
    ssize_t written = ::write(STDOUT_FILENO, RESTORE_BYTES, sizeof RESTORE_BYTES - 1);
    (void)written;  // nothing better to do on a dying path
    if (attributes_saved != 0) {
        const int fd = ::open(TERMINAL_PATH, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            ::tcsetattr(fd, TCSANOW, &saved_attributes);
            ::close(fd);
        }
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    ::raise(signal_number);  // delivered when the handler returns and unblocks it
}

void install_signal_handlers() {
    if (handlers_installed) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = give_back_terminal_and_die;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : FATAL_SIGNALS) {
        sigaddset(&action.sa_mask, signal_number);
    }
    for (std::size_t i = 0; i < FATAL_SIGNALS.size(); ++i) {
        ::sigaction(FATAL_SIGNALS[i], nullptr, &previous_actions[i]);
        // A signal the program was told to ignore (nohup) stays ignored.
        if (previous_actions[i].sa_handler != SIG_IGN) {
            ::sigaction(FATAL_SIGNALS[i], &action, nullptr);
        }
    }
    handlers_installed = true;
}

void remove_signal_handlers() {
    if (!handlers_installed) {
        return;
    }
    for (std::size_t i = 0; i < FATAL_SIGNALS.size(); ++i) {
        ::sigaction(FATAL_SIGNALS[i], &previous_actions[i], nullptr);
    }
    handlers_installed = false;
}

Result<FileDescriptor, IoError> open_terminal() {
    FileDescriptor terminal(::open(TERMINAL_PATH, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (terminal.get() < 0) {
        return fail(IoError::from_errno("cannot open the terminal /dev/tty"));
    }
    return terminal;
}

class PosixTerminal final : public TerminalDevice {
  public:
    Result<void, IoError> raw_input_on() override {
        const FileDescriptor terminal = TRY(open_terminal());
        struct termios attributes {};
        if (::tcgetattr(terminal.get(), &attributes) != 0) {
            return fail(IoError::from_errno("cannot read the terminal's attributes"));
        }
        // A second call keeps the attributes from before the first.
        if (attributes_saved == 0) {
            saved_attributes = attributes;
            attributes_saved = 1;
        }
        attributes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR |
                                                     IGNCR | ICRNL | IXON | IXOFF);
        // Output post-processing stays on, so lines on standard error start at column 0.
        attributes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
        attributes.c_cc[VMIN] = 1;
        attributes.c_cc[VTIME] = 0;
        // The handlers go in first: no moment with raw input on and no way back on a signal.
        install_signal_handlers();
        if (::tcsetattr(terminal.get(), TCSANOW, &attributes) != 0) {
            auto error = IoError::from_errno("cannot switch the terminal to raw input");
            remove_signal_handlers();
            attributes_saved = 0;
            return fail(std::move(error));
        }
        return {};
    }

    Result<void, IoError> raw_input_off() override {
        const FileDescriptor terminal = TRY(open_terminal());
        struct termios attributes {};
        if (attributes_saved != 0) {
            attributes = saved_attributes;
        } else {
            if (::tcgetattr(terminal.get(), &attributes) != 0) {
                return fail(IoError::from_errno("cannot read the terminal's attributes"));
            }
            attributes.c_lflag |= ICANON | ECHO | ISIG;
        }
        if (::tcsetattr(terminal.get(), TCSANOW, &attributes) != 0) {
            return fail(IoError::from_errno("cannot switch the terminal back to line input"));
        }
        remove_signal_handlers();
        attributes_saved = 0;
        return {};
    }

    Result<TerminalSize, IoError> terminal_size() override {
        const FileDescriptor terminal = TRY(open_terminal());
        struct winsize size {};
        if (::ioctl(terminal.get(), TIOCGWINSZ, &size) != 0) {
            return fail(IoError::from_errno("cannot read the terminal's size"));
        }
        return TerminalSize{size.ws_col, size.ws_row};
    }
};

}  // namespace

TerminalDevice& controlling_terminal() {
    static PosixTerminal terminal;
    return terminal;
}
