// The process's terminal rescue on POSIX. Armed, it handles every signal whose default action
// ends the process; fatal() runs the same rescue as its cleanup. The rescue itself makes only
// async-signal-safe calls: a write of bytes put together beforehand, and the controlling
// terminal's own tcsetattr of the attributes it kept from before raw input.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>

#include "base/fatal.hpp"
#include "display/descriptor_write.hpp"
#include "display/terminal_rescue.hpp"
#include "terminal/terminal_device_posix.hpp"

namespace {

// The signals that ask the process to end, then the crashes. Each first gets the terminal
// back, then ends the process as it would have ended: by that same signal, with the action it
// had (by default the same exit status, and a core dump where the system makes one).
constexpr std::array<int, 9> ENDING_SIGNALS = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV,
                                               SIGBUS,  SIGFPE, SIGILL, SIGABRT};

// The steps to undo, read from a handler or fatal() on any thread.
std::atomic<TerminalSteps> taken_steps{0};
static_assert(std::atomic<TerminalSteps>::is_always_lock_free,
              "read in a signal handler: no locks");

std::array<struct sigaction, ENDING_SIGNALS.size()> previous_actions{};
std::array<bool, ENDING_SIGNALS.size()> handled{};

// A stack of the handler's own on the main thread, so that a stack overflow is rescued too.
constexpr std::size_t HANDLER_STACK_SIZE = std::size_t{64} * 1024;
alignas(16) std::array<char, HANDLER_STACK_SIZE> handler_stack{};
bool handler_stack_set = false;

void rescue_terminal() {
    const int saved_errno = errno;
    const TerminalSteps steps = taken_steps.load(std::memory_order_acquire);
    const std::string_view bytes = undo_bytes(steps);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::write(STANDARD_OUTPUT_FD, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;  // standard output is gone: nothing more to do for the screen
        }
        done += static_cast<std::size_t>(written);
    }
    if (!bytes.empty()) {
        // The process is ending: a frame that another thread is still drawing must not reach
        // the screen after these bytes, so standard output goes nowhere from now on.
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere >= 0) {
            ::dup2(nowhere, STANDARD_OUTPUT_FD);
            ::close(nowhere);
        }
    }
    if ((steps & step_bit(TerminalStep::RawInput)) != 0) {
        put_back_terminal_attributes();
    }
    errno = saved_errno;
}

extern "C" void rescue_and_end(int signal_number) {
    rescue_terminal();
    // The action the signal had before, then the same signal again: it is held back while
    // this handler runs and arrives as soon as it returns.
    for (std::size_t i = 0; i < ENDING_SIGNALS.size(); ++i) {
        if (ENDING_SIGNALS[i] == signal_number) {
            ::sigaction(signal_number, &previous_actions[i], nullptr);
        }
    }
    ::raise(signal_number);
}

void set_handler_stack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) {
        return;  // the thread has one already (a sanitizer's): it serves
    }
    stack_t ours{};
    ours.ss_sp = handler_stack.data();
    ours.ss_size = handler_stack.size();
    handler_stack_set = ::sigaltstack(&ours, nullptr) == 0;
}

void remove_handler_stack() {
    if (handler_stack_set) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        handler_stack_set = false;
    }
}

void arm() {
    set_handler_stack();
    struct sigaction action {};
    action.sa_handler = rescue_and_end;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : ENDING_SIGNALS) {
        sigaddset(&action.sa_mask, signal_number);
    }
    for (std::size_t i = 0; i < ENDING_SIGNALS.size(); ++i) {
        ::sigaction(ENDING_SIGNALS[i], nullptr, &previous_actions[i]);
        // A signal the program was told to ignore (nohup) stays ignored.
        handled[i] = previous_actions[i].sa_handler != SIG_IGN &&
                     ::sigaction(ENDING_SIGNALS[i], &action, nullptr) == 0;
    }
    set_fatal_cleanup(rescue_terminal);
}

void disarm() {
    set_fatal_cleanup(nullptr);
    for (std::size_t i = 0; i < ENDING_SIGNALS.size(); ++i) {
        if (handled[i]) {
            ::sigaction(ENDING_SIGNALS[i], &previous_actions[i], nullptr);
            handled[i] = false;
        }
    }
    remove_handler_stack();
}

// Only the main thread takes and gives back steps.
class PosixTerminalRescue final : public TerminalRescue {
  public:
    void taking(TerminalStep step) override {
        if (steps_ == 0) {
            arm();
        }
        steps_ |= step_bit(step);
        taken_steps.store(steps_, std::memory_order_release);
    }

    void given_back(TerminalStep step) override {
        steps_ &= ~step_bit(step);
        taken_steps.store(steps_, std::memory_order_release);
        if (steps_ == 0) {
            disarm();
        }
    }

  private:
    TerminalSteps steps_ = 0;
};

}  // namespace

TerminalRescue& process_terminal_rescue() {
    static PosixTerminalRescue rescue;
    return rescue;
}
