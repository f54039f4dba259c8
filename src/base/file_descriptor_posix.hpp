// FileDescriptor: an open file descriptor, closed when its holder goes (POSIX builds only).
#pragma once

#include <unistd.h>

#include <utility>

class FileDescriptor {
  public:
    FileDescriptor() = default;
    // Takes `fd` over; a negative one holds nothing.
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }

    int get() const { return fd_; }
    // Hands the descriptor on: the holder no longer closes it.
    int release() { return std::exchange(fd_, -1); }

  private:
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int fd_ = -1;
};
