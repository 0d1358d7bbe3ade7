/*
 * Reads, writes and closes C runtime descriptors, and retries any read or write that EINTR
 * interrupts. Each request is capped at INT_MAX bytes, so a caller can get back fewer bytes than
 * it asked for.
 */
#include "vessa/file_descriptor.h"

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace vessa {
namespace {

// The C runtime's calls take at most INT_MAX bytes.
unsigned chunk_of(std::size_t size) {
    return static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX));
}

}  // namespace

int close_fd(int fd) {
    return ::_close(fd);
}

long long read_some(int fd, char* buffer, std::size_t size) {
    int n;
    while ((n = ::_read(fd, buffer, chunk_of(size))) < 0 && errno == EINTR) {
    }
    return n;
}

long long write_some(int fd, const char* data, std::size_t size) {
    int n;
    while ((n = ::_write(fd, data, chunk_of(size))) < 0 && errno == EINTR) {
    }
    return n;
}

}  // namespace vessa
