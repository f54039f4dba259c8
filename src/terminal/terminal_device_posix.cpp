// The controlling terminal on POSIX: raw input through termios, and the window's size.
#include "terminal/terminal_device_posix.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <utility>

#include "terminal/controlling_terminal_posix.hpp"
#include "terminal/terminal_device.hpp"

namespace {

// The attributes from before raw input, and the descriptor they go back on, published while
// raw input is on: the terminal rescue reads them from signal handlers and from fatal() on any
// thread, so they are plain data and a lock-free atomic. The main thread writes the attributes
// only while no descriptor is published, and publishes it after them.
struct termios attributes_before_raw_input {};
std::atomic<int> published_terminal{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler: no locks");

// Raw input holds the terminal open from raw_input_on to raw_input_off, so the frames between
// ask its size without opening it again; outside that time each call opens it for itself.
class PosixTerminal final : public TerminalDevice {
  public:
    Result<void, IoError> raw_input_on() override {
        FileDescriptor opened;
        const int terminal = TRY(descriptor(opened));
        struct termios attributes {};
        if (::tcgetattr(terminal, &attributes) != 0) {
            return fail(IoError::from_errno("cannot read the terminal's attributes"));
        }
        // A second call keeps the attributes from before the first.
        const bool first = !raw_input_kept();
        if (first) {
            keep(std::move(opened), attributes);
        }
        // Input: every byte as the keyboard sent it.
        attributes.c_iflag &= ~static_cast<tcflag_t>(
            IGNBRK     // a break is not dropped...
            | BRKINT   // ...nor turned into SIGINT: it reads as a NUL byte, which the pad ignores
            | PARMRK   // no 0377 marks at faulty bytes, no 0377 doubled: the parser sees keys
            | ISTRIP   // the eighth bit stays: UTF-8 and keyboard sequences carry it
            | INLCR    // a line feed stays a line feed (Ctrl+J)...
            | IGNCR    // ...a carriage return is not dropped...
            | ICRNL    // ...nor made a line feed: Enter reads as 13, Ctrl+M's own byte
            | IXON     // Ctrl+S and Ctrl+Q are keys, not a stop of the output the frames need
            | IXOFF);  // nor does the driver send them itself when its input queue fills
        // Output post-processing (OPOST) stays on, so lines on standard error start at column 0.
        // The line's character size and parity (c_cflag) are left alone: a pseudo-terminal
        // ignores them, and a serial console keeps the ones it works with.
        attributes.c_lflag &= ~static_cast<tcflag_t>(
            ICANON      // keys arrive one by one, not a line at a time after Enter
            | ECHO      // nothing typed lands on the pad's screen...
            | ECHONL    // ...not even a line feed
            | ISIG      // Ctrl+C, Ctrl+\ and Ctrl+Z are keys: the pad quits on Ctrl+C by its
                        // own road, which gives the terminal back in order
            | IEXTEN);  // Ctrl+V and Ctrl+O are keys too, not the driver's line editing
        // One byte is a whole read, and the driver keeps no timer: the input waits with poll
        // and times the pause after Esc itself. Set outright: on some systems these slots hold
        // the end-of-file and end-of-line characters of line input.
        attributes.c_cc[VMIN] = 1;
        attributes.c_cc[VTIME] = 0;
        if (::tcsetattr(terminal, TCSANOW, &attributes) != 0) {
            auto error = IoError::from_errno("cannot switch the terminal to raw input");
            if (first) {
                let_go();
            }
            return fail(std::move(error));
        }
        return {};
    }

    // The attributes from before raw input went on; with none kept, line input, echo and
    // signal keys are switched on and everything else stays. After a failure what was kept
    // stays kept, for another try and for the rescue.
    Result<void, IoError> raw_input_off() override {
        FileDescriptor opened;
        const int terminal = TRY(descriptor(opened));
        struct termios attributes {};
        if (raw_input_kept()) {
            attributes = attributes_before_raw_input;
        } else {
            if (::tcgetattr(terminal, &attributes) != 0) {
                return fail(IoError::from_errno("cannot read the terminal's attributes"));
            }
            attributes.c_lflag |= ICANON | ECHO | ISIG;
        }
        if (::tcsetattr(terminal, TCSANOW, &attributes) != 0) {
            return fail(IoError::from_errno("cannot switch the terminal back to line input"));
        }
        let_go();
        return {};
    }

    Result<TerminalSize, IoError> terminal_size() override {
        FileDescriptor opened;
        const int terminal = TRY(descriptor(opened));
        struct winsize size {};
        if (::ioctl(terminal, TIOCGWINSZ, &size) != 0) {
            return fail(IoError::from_errno("cannot read the terminal's size"));
        }
        return TerminalSize{size.ws_col, size.ws_row};
    }

  private:
    bool raw_input_kept() const { return terminal_.get() >= 0; }

    // The terminal raw input holds, else one opened into `opened` for the caller's call.
    Result<int, IoError> descriptor(FileDescriptor& opened) {
        if (raw_input_kept()) {
            return terminal_.get();
        }
        opened = TRY(open_controlling_terminal(O_RDWR));
        return opened.get();
    }

    void keep(FileDescriptor terminal, const struct termios& attributes) {
        attributes_before_raw_input = attributes;
        terminal_ = std::move(terminal);
        published_terminal.store(terminal_.get(), std::memory_order_release);
    }

    // The rescue stops using the descriptor before it is closed.
    void let_go() {
        published_terminal.store(-1, std::memory_order_release);
        terminal_ = FileDescriptor();
    }

    FileDescriptor terminal_;
};

}  // namespace

TerminalDevice& controlling_terminal() {
    static PosixTerminal terminal;
    return terminal;
}

void put_back_terminal_attributes() {
    const int terminal = published_terminal.load(std::memory_order_acquire);
    if (terminal >= 0) {
        ::tcsetattr(terminal, TCSANOW, &attributes_before_raw_input);
    }
}
