// The POSIX input source on a pseudo-terminal of its own (and a pipe for a hang-up).
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "input/terminal_input_posix.hpp"

namespace {

using namespace std::chrono_literals;

// Types real bytes into the master side of a pseudo-terminal and checks the events the POSIX input
// source reads from the other side. SetUp makes the pair, puts the terminal side in raw mode and
// hands its descriptor to the source. next() then does one wait and one read, while tests about
// time-outs and errors call wait_for_input themselves. The last two tests do without the fixture
// and use pipes, for a hang-up and for a second source opened while one lives.
class PseudoTerminal : public testing::Test {
  protected:
    void SetUp() override {
        int terminal = -1;
        ASSERT_EQ(::openpty(&keyboard_, &terminal, nullptr, nullptr, nullptr), 0);
        // Raw mode has to be set before anything is typed: in line mode the bytes would be held
        // back until a newline, and 0x03 would be taken as the interrupt character.
        struct termios attributes {};
        ::tcgetattr(terminal, &attributes);
        ::cfmakeraw(&attributes);
        ::tcsetattr(terminal, TCSANOW, &attributes);
        auto opened = PosixTerminalInput::open(FileDescriptor(terminal));
        ASSERT_TRUE(opened);
        input_ = std::move(opened).value();
    }
    // keyboard_ is -1 when a test has closed it already; closing the old number twice could hit a
    // descriptor opened since.
    void TearDown() override {
        input_.reset();
        if (keyboard_ >= 0) {
            ::close(keyboard_);
        }
    }

    void type(const std::string& bytes) const {
        ASSERT_EQ(::write(keyboard_, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    InputEvent next() {
        auto waited = input_->wait_for_input(1s);
        EXPECT_TRUE(waited);
        EXPECT_EQ(waited.value(), WaitOutcome::Ready);
        auto event = input_->read_input();
        EXPECT_TRUE(event);
        return event.value();
    }

    int keyboard_ = -1;
    std::unique_ptr<PosixTerminalInput> input_;
};

// The other fields keep their defaults, so comparing with this also checks that no character or
// modifier came along.
KeyEvent key(Key which) {
    KeyEvent event;
    event.key = which;
    return event;
}

KeyEvent character(char32_t value, bool control = false) {
    KeyEvent event;
    event.key = Key::Character;
    event.character = value;
    event.modifiers.control = control;
    return event;
}

TEST_F(PseudoTerminal, NothingTypedTimesOut) {
    auto waited = input_->wait_for_input(20ms);
    ASSERT_TRUE(waited);
    EXPECT_EQ(waited.value(), WaitOutcome::TimedOut);
    waited = input_->wait_for_input(0ms);
    ASSERT_TRUE(waited);
    EXPECT_EQ(waited.value(), WaitOutcome::TimedOut);
}

TEST_F(PseudoTerminal, KeysArriveInOrderOneReadAtATime) {
    // All three bytes are there at once, yet each read must give one event and keep the rest. Byte
    // 0x03 is Ctrl+C and comes back as the letter c with control set.
    type("3q\x03");
    EXPECT_EQ(next(), InputEvent{character(U'3')});
    EXPECT_EQ(next(), InputEvent{character(U'q')});
    EXPECT_EQ(next(), InputEvent{character(U'c', true)});
    auto waited = input_->wait_for_input(10ms);
    ASSERT_TRUE(waited);
    EXPECT_EQ(waited.value(), WaitOutcome::TimedOut);
}

TEST_F(PseudoTerminal, ALoneEscIsEscWithinTheWaitThatFollows) {
    type("\x1b");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(next(), InputEvent{key(Key::Escape)});
    EXPECT_GE(std::chrono::steady_clock::now() - start, ESCAPE_WAIT);
}

TEST_F(PseudoTerminal, ALoneEscIsNotLostWhenTheWaitIsShort) {
    type("\x1b");
    bool ready = false;
    // One Esc byte may be the start of a longer sequence, so short waits can time out while it is
    // undecided. The byte must survive those time-outs for a later wait to turn ready.
    for (int i = 0; i < 100 && !ready; ++i) {
        auto waited = input_->wait_for_input(5ms);
        ASSERT_TRUE(waited);
        ready = waited.value() == WaitOutcome::Ready;
    }
    ASSERT_TRUE(ready);
    EXPECT_EQ(input_->read_input().value(), InputEvent{key(Key::Escape)});
}

TEST_F(PseudoTerminal, AnArrowIsOneOtherKey) {
    // Esc, [ and A form one arrow key; the 1 behind them shows that the sequence ends exactly at
    // the A.
    type("\x1b[A1");
    EXPECT_EQ(next(), InputEvent{key(Key::Other)});
    EXPECT_EQ(next(), InputEvent{character(U'1')});
}

TEST_F(PseudoTerminal, AResizeSignalIsAResizeEvent) {
    // raise returns only after the handler has run, so the resize is already pending when next()
    // waits. The second wait checks that one signal gives one event.
    ASSERT_EQ(::raise(SIGWINCH), 0);
    EXPECT_EQ(next(), InputEvent{ResizeEvent{}});
    auto waited = input_->wait_for_input(10ms);
    ASSERT_TRUE(waited);
    EXPECT_EQ(waited.value(), WaitOutcome::TimedOut);
}

TEST_F(PseudoTerminal, AHungUpTerminalEndsTheWaitWithAnError) {
    ::close(keyboard_);
    keyboard_ = -1;
    auto waited = input_->wait_for_input(1s);
    ASSERT_FALSE(waited);
}

TEST(TerminalInput, AClosedPipeIsAHangUpNotABusyLoop) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto input = PosixTerminalInput::open(FileDescriptor(fds[0]));
    ASSERT_TRUE(input);
    ::close(fds[1]);
    const auto start = std::chrono::steady_clock::now();
    auto waited = input.value()->wait_for_input(10s);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().message, "the terminal hung up");
    // Under 5 s of a 10 s wait shows that the hang-up ended it, not the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(TerminalInput, OnlyOneSourceAtATime) {
    int first[2];
    int second[2];
    ASSERT_EQ(::pipe(first), 0);
    ASSERT_EQ(::pipe(second), 0);
    auto input = PosixTerminalInput::open(FileDescriptor(first[0]));
    ASSERT_TRUE(input);
    EXPECT_FALSE(PosixTerminalInput::open(FileDescriptor(second[0])));
    // Destroying the first source frees the place, so the third open succeeds where the second was
    // refused.
    input.value().reset();
    int third[2];
    ASSERT_EQ(::pipe(third), 0);
    EXPECT_TRUE(PosixTerminalInput::open(FileDescriptor(third[0])));
    ::close(first[1]);
    ::close(second[1]);
    ::close(third[1]);
}

}  // namespace
