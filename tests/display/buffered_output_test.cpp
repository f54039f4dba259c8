/*
 * Checks when BufferedOutput passes its bytes on: at a line feed, when its buffer fills, or at a
 * flush. Most tests write into a real pipe and drain it to see what has left so far. Where the
 * number of system writes matters, counting_write is passed in and its counter compared before and
 * after.
 */
#include "display/buffered_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "support/counting_write.hpp"

namespace {

class Pipe {
  public:
    Pipe() {
        // Only the read end stays non-blocking, so drain() can find the pipe empty without
        // waiting; the next call clears the flag on the write end.
        EXPECT_EQ(::pipe2(fds_.data(), O_NONBLOCK | O_CLOEXEC), 0);
        ::fcntl(fds_[1], F_SETFL, 0);
    }
    // A copy would close the same two descriptors a second time.
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int write_end() const { return fds_[1]; }
    std::string drain() const {
        std::string bytes;
        std::array<char, 4096> chunk{};
        ssize_t count = 0;
        // An empty pipe makes read() return -1 here, which ends the loop although the write end is
        // still open.
        while ((count = ::read(fds_[0], chunk.data(), chunk.size())) > 0) {
            bytes.append(chunk.data(), static_cast<std::size_t>(count));
        }
        return bytes;
    }

  private:
    std::array<int, 2> fds_{-1, -1};
};

TEST(BufferedOutput, AFrameLeavesInOneWriteAtItsFlush) {
    Pipe pipe;
    BufferedOutput output(pipe.write_end(), counting_write);
    const std::uint64_t before = write_calls();
    const std::string piece(30, 'a');
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(output.write(piece));
    }
    // Ten pieces of 30 bytes make 300, short of a full buffer and without a line feed, so nothing
    // has left yet.
    EXPECT_EQ(pipe.drain(), "");
    EXPECT_EQ(write_calls() - before, 0U);
    ASSERT_TRUE(output.flush());
    EXPECT_EQ(pipe.drain().size(), 300U);
    EXPECT_EQ(write_calls() - before, 1U);
}

TEST(BufferedOutput, ALineFeedHandsTheLineOn) {
    Pipe pipe;
    BufferedOutput output(pipe.write_end());
    ASSERT_TRUE(output.write("one"));
    // The text after the line feed leaves with it, not at a later flush.
    ASSERT_TRUE(output.write(" line\nmore"));
    EXPECT_EQ(pipe.drain(), "one line\nmore");
}

TEST(BufferedOutput, AFullBufferIsHandedOnIn1024ByteParts) {
    Pipe pipe;
    BufferedOutput output(pipe.write_end());
    ASSERT_TRUE(output.write(std::string(2500, 'b')));
    // 2500 bytes are two full parts of 1024 and 452 left over for the flush.
    EXPECT_EQ(pipe.drain().size(), 2048U);
    ASSERT_TRUE(output.flush());
    EXPECT_EQ(pipe.drain().size(), 452U);
}

TEST(BufferedOutput, AFailedWriteIsReportedWithTheSystemsError) {
    // No open descriptor is -1, so the write succeeds by only filling the buffer, and the error
    // shows at the flush.
    BufferedOutput output(-1);
    ASSERT_TRUE(output.write("frame"));
    auto result = output.flush();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().os_code, EBADF);
    EXPECT_TRUE(output.flush());  // the failed bytes are not sent again
}

TEST(BufferedOutput, EmptyFlushWritesNothing) {
    Pipe pipe;
    BufferedOutput output(pipe.write_end(), counting_write);
    const std::uint64_t before = write_calls();
    ASSERT_TRUE(output.flush());
    EXPECT_EQ(write_calls() - before, 0U);
}

}  // namespace
