/*
 * Writes whole buffers to descriptors using the platform's write_some.
 */
#include "vessa/file_descriptor.h"

#include <cerrno>

#include "vessa/os_error.h"

namespace vessa {

Result<Done> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const long long n = write_some(fd, data.data(), data.size());
        if (n < 0) {
            // errno is saved before the error text is built and restored afterwards, so the caller
            // still sees the write's own errno.
            const int error = errno;
            Result<Done> failure = Err{os_error_text(error)};
            errno = error;
            return failure;
        }
        // A short write leaves the unwritten rest in data for the next round.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return Done{};
}

// Best effort: there is one write, and a short or failed write is ignored.
void write_to_stderr_now(std::string_view text) {
    (void)write_some(2, text.data(), text.size());
}

}  // namespace vessa
