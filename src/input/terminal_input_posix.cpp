#include "input/terminal_input_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

#include "input/terminal_input.hpp"
#include "terminal/controlling_terminal_posix.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The write end of the resize pipe, for the SIGWINCH handler; -1 while no source lives.
std::atomic<int> resize_write_fd{-1};
struct sigaction previous_resize_action {};

extern "C" void note_resize(int /*signal_number*/) {
    const int saved_errno = errno;
    const int fd = resize_write_fd.load();
    if (fd >= 0) {
        const char mark = 'w';
        // A full pipe already holds a resize not yet reported; one is as good as many.
        ssize_t written = ::write(fd, &mark, 1);
        (void)written;
    }
    errno = saved_errno;
}

// Close on exec and never block: what pipe2 does in one call on Linux. No thread of the
// program starts other programs, so the moment between the two calls does not matter.
bool set_pipe_flags(int fd) {
    const int descriptor_flags = ::fcntl(fd, F_GETFD);
    const int status_flags = ::fcntl(fd, F_GETFL);
    return descriptor_flags >= 0 && status_flags >= 0 &&
           ::fcntl(fd, F_SETFD, descriptor_flags | FD_CLOEXEC) == 0 &&
           ::fcntl(fd, F_SETFL, status_flags | O_NONBLOCK) == 0;
}

}  // namespace

Result<std::unique_ptr<PosixTerminalInput>, IoError> PosixTerminalInput::open(
    FileDescriptor terminal) {
    // Reads never block: a ready poll may still find nothing, and a read must not hang.
    const int flags = ::fcntl(terminal.get(), F_GETFL);
    if (flags < 0 || ::fcntl(terminal.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return fail(IoError::from_errno("cannot set up reading from the terminal"));
    }
    std::array<int, 2> pipe_fds{-1, -1};
    if (::pipe(pipe_fds.data()) != 0) {
        return fail(IoError::from_errno("cannot create the resize notification pipe"));
    }
    FileDescriptor resize_read(pipe_fds[0]);
    FileDescriptor resize_write(pipe_fds[1]);
    if (!set_pipe_flags(resize_read.get()) || !set_pipe_flags(resize_write.get())) {
        return fail(IoError::from_errno("cannot create the resize notification pipe"));
    }
    int expected = -1;
    if (!resize_write_fd.compare_exchange_strong(expected, resize_write.get())) {
        return fail(IoError{"terminal input is already open", 0});
    }
    struct sigaction action {};
    action.sa_handler = note_resize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGWINCH, &action, &previous_resize_action) != 0) {
        auto error = IoError::from_errno("cannot watch the terminal's size");
        resize_write_fd = -1;
        return fail(std::move(error));
    }
    // The write end now belongs to the handler's slot; the destructor closes it from there.
    resize_write.release();
    return std::unique_ptr<PosixTerminalInput>(
        new PosixTerminalInput(std::move(terminal), std::move(resize_read)));
}

PosixTerminalInput::PosixTerminalInput(FileDescriptor terminal, FileDescriptor resize_read)
    : terminal_(std::move(terminal)), resize_read_(std::move(resize_read)) {}

PosixTerminalInput::~PosixTerminalInput() {
    ::sigaction(SIGWINCH, &previous_resize_action, nullptr);
    const FileDescriptor resize_write(resize_write_fd.exchange(-1));
}

Result<WaitOutcome, IoError> PosixTerminalInput::wait_for_input(std::chrono::nanoseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (bool first = true;; first = false) {
        if (!events_.empty()) {
            return WaitOutcome::Ready;
        }
        const auto now = Clock::now();
        const bool escape_pending = parser_.escape_pending();
        const auto escape_deadline = last_byte_time_ + ESCAPE_WAIT;
        if (escape_pending && now >= escape_deadline) {
            queue(parser_.expire_escape());
            continue;
        }
        // A zero time-out still looks once.
        if (!first && now >= deadline) {
            return WaitOutcome::TimedOut;
        }
        const auto wake = escape_pending ? std::min(deadline, escape_deadline) : deadline;
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(wake - now, Clock::duration::zero()));
        std::array<pollfd, 2> watched{
            {{terminal_.get(), POLLIN, 0}, {resize_read_.get(), POLLIN, 0}}};
        const int ready =
            ::poll(watched.data(), watched.size(), static_cast<int>(remaining.count()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;  // a resize: its pipe is readable at the next poll
            }
            return fail(IoError::from_errno("cannot wait for terminal input"));
        }
        if ((watched[1].revents & POLLIN) != 0) {
            std::array<char, 64> marks{};
            while (::read(resize_read_.get(), marks.data(), marks.size()) > 0) {
            }
            events_.emplace_back(ResizeEvent{});
        }
        const short terminal_events = watched[0].revents;
        if ((terminal_events & POLLIN) != 0) {
            TRY(read_terminal());
        } else if ((terminal_events & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            // A hung-up terminal stays "ready" for ever: end here rather than spin.
            return fail(IoError{"the terminal hung up", 0});
        }
    }
}

Result<InputEvent, IoError> PosixTerminalInput::read_input() {
    while (events_.empty()) {
        TRY(wait_for_input(std::chrono::hours(1)));
    }
    InputEvent event = events_.front();
    events_.pop_front();
    return event;
}

Result<void, IoError> PosixTerminalInput::read_terminal() {
    std::array<char, 256> bytes{};
    const ssize_t count = ::read(terminal_.get(), bytes.data(), bytes.size());
    if (count < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return {};
        }
        return fail(IoError::from_errno("cannot read from the terminal"));
    }
    if (count == 0) {
        return fail(IoError{"the terminal hung up", 0});
    }
    last_byte_time_ = Clock::now();
    queue(parser_.feed({bytes.data(), static_cast<std::size_t>(count)}));
    return {};
}

void PosixTerminalInput::queue(const std::vector<InputEvent>& events) {
    for (const auto& event : events) {
        events_.push_back(event);
    }
}

Result<std::unique_ptr<InputSource>, IoError> open_terminal_input() {
    FileDescriptor terminal = TRY(open_controlling_terminal(O_RDONLY | O_NONBLOCK));
    return std::unique_ptr<InputSource>(TRY(PosixTerminalInput::open(std::move(terminal))));
}
