#include "cli/password_input.h"

#include <cerrno>
#include <string>

#include "util/text.h"
#include "vessa/console.h"
#include "vessa/file_descriptor.h"

namespace quillmere::cli {

Result<SecretString> read_password_line(int fd) {
    const vessa::EchoOff echo_off(fd, "Password: ");
    std::string line;
    line.reserve(256);
    for (;;) {
        char c = 0;
        const long long n = vessa::read_some(fd, &c, 1);
        if (n < 0) {
            const int error = errno;
            wipe(line);
            return Err{"Could not read the password from standard input: " + os_error_text(error)};
        }
        if (n == 0) {
            break;
        }
        if (c == '\n') {
            // A line written on Windows ends in CR LF: the CR is part of the line end.
            if (!line.empty() && line.back() == '\r') {
                line.back() = '\0';
                line.pop_back();
            }
            break;
        }
        // Room for one CR beyond the limit: it may be the start of the line end.
        if (line.size() > kLongestPassword || (line.size() == kLongestPassword && c != '\r')) {
            // Read no further: the rest may be anything, of any size.
            wipe(line);
            return Err{"The password on standard input is longer than " +
                       std::to_string(kLongestPassword) + " bytes, which no PDF password needs."};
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
