#include "cli/password_input.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/text.h"

namespace quillmere::cli {

Result<SecretString> read_password_line(int fd) {
    std::string line;
    line.reserve(256);
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            wipe(line);
            return Err{"Could not read the password from standard input: " + os_error_text(error)};
        }
        if (n == 0 || c == '\n') {
            break;
        }
        if (line.size() == line.capacity()) {
            // Grown by hand, so that the buffer left behind is wiped first.
            std::string bigger;
            bigger.reserve(line.capacity() * 2);
            bigger.append(line);
            wipe(line);
            line.swap(bigger);
        }
        line.push_back(c);
    }
    return SecretString(std::move(line));
}

}  // namespace quillmere::cli
