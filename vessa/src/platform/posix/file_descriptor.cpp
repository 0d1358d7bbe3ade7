/*
 * POSIX descriptor primitives. read_some and write_some retry when interrupted (EINTR) and return
 * the call's byte count, or -1 with errno set for any other failure.
 */
#include "vessa/file_descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace vessa {

int close_fd(int fd) {
    return ::close(fd);
}

long long read_some(int fd, char* buffer, std::size_t size) {
    ssize_t n;
    while ((n = ::read(fd, buffer, size)) < 0 && errno == EINTR) {
    }
    return n;
}

long long write_some(int fd, const char* data, std::size_t size) {
    ssize_t n;
    while ((n = ::write(fd, data, size)) < 0 && errno == EINTR) {
    }
    return n;
}

}  // namespace vessa
