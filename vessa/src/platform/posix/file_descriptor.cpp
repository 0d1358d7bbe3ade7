#include "vessa/file_descriptor.h"

#include <unistd.h>

#include <cerrno>

#include "vessa/os_error.h"

namespace vessa {

int close_fd(int fd) {
    return ::close(fd);
}

Result<Done> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            Result<Done> failure = Err{os_error_text(error)};
            errno = error;
            return failure;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return Done{};
}

long long read_some(int fd, char* buffer, std::size_t size) {
    ssize_t n;
    while ((n = ::read(fd, buffer, size)) < 0 && errno == EINTR) {
    }
    return n;
}

void write_to_stderr_now(std::string_view text) {
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace vessa
