#include "vessa/file_descriptor.h"

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "vessa/os_error.h"

namespace vessa {

int close_fd(int fd) {
    return ::_close(fd);
}

Result<Done> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const auto chunk = static_cast<unsigned>(std::min<std::size_t>(data.size(), INT_MAX));
        const int n = ::_write(fd, data.data(), chunk);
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
    const auto chunk = static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX));
    int n;
    while ((n = ::_read(fd, buffer, chunk)) < 0 && errno == EINTR) {
    }
    return n;
}

void write_to_stderr_now(std::string_view text) {
    const auto chunk = static_cast<unsigned>(std::min<std::size_t>(text.size(), INT_MAX));
    (void)!::_write(2, text.data(), chunk);
}

}  // namespace vessa
