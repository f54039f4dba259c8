/*
 * Makes one write() call, leaving short writes and EINTR to callers.
 */
#include <unistd.h>

#include "display/descriptor_write.hpp"

long write_to_descriptor(int fd, const char* data, std::size_t size) {
    return ::write(fd, data, size);
}
