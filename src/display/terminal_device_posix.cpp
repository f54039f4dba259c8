// The controlling terminal on POSIX: raw input through termios, and the window's size.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <optional>
#include <utility>

#include "display/controlling_terminal_posix.hpp"
#include "display/terminal_device.hpp"

namespace {

class PosixTerminal final : public TerminalDevice {
  public:
    Result<void, IoError> raw_input_on() override {
        const FileDescriptor terminal = TRY(open_controlling_terminal(O_RDWR));
        struct termios attributes {};
        if (::tcgetattr(terminal.get(), &attributes) != 0) {
            return fail(IoError::from_errno("cannot read the terminal's attributes"));
        }
        // A second call keeps the attributes from before the first.
        const bool first = !saved_attributes_.has_value();
        if (first) {
            saved_attributes_ = attributes;
        }
        attributes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR |
                                                     IGNCR | ICRNL | IXON | IXOFF);
        // Output post-processing stays on, so lines on standard error start at column 0.
        attributes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
        attributes.c_cc[VMIN] = 1;
        attributes.c_cc[VTIME] = 0;
        if (::tcsetattr(terminal.get(), TCSANOW, &attributes) != 0) {
            auto error = IoError::from_errno("cannot switch the terminal to raw input");
            if (first) {
                saved_attributes_.reset();
            }
            return fail(std::move(error));
        }
        return {};
    }

    // The attributes from before raw input went on; with none kept, line input, echo and
    // signal keys are switched on and everything else stays.
    Result<void, IoError> raw_input_off() override {
        const FileDescriptor terminal = TRY(open_controlling_terminal(O_RDWR));
        struct termios attributes {};
        if (saved_attributes_) {
            attributes = *saved_attributes_;
        } else {
            if (::tcgetattr(terminal.get(), &attributes) != 0) {
                return fail(IoError::from_errno("cannot read the terminal's attributes"));
            }
            attributes.c_lflag |= ICANON | ECHO | ISIG;
        }
        if (::tcsetattr(terminal.get(), TCSANOW, &attributes) != 0) {
            return fail(IoError::from_errno("cannot switch the terminal back to line input"));
        }
        saved_attributes_.reset();
        return {};
    }

    Result<TerminalSize, IoError> terminal_size() override {
        const FileDescriptor terminal = TRY(open_controlling_terminal(O_RDWR));
        struct winsize size {};
        if (::ioctl(terminal.get(), TIOCGWINSZ, &size) != 0) {
            return fail(IoError::from_errno("cannot read the terminal's size"));
        }
        return TerminalSize{size.ws_col, size.ws_row};
    }

  private:
    std::optional<struct termios> saved_attributes_;
};

}  // namespace

TerminalDevice& controlling_terminal() {
    static PosixTerminal terminal;
    return terminal;
}
