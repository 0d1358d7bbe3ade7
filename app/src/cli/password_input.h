#pragma once

#include <cstddef>

#include "util/result.h"
#include "util/secret_string.h"

namespace quillmere::cli {

// The longest password read: PDF encryption uses at most the first 127 bytes of one.
inline constexpr std::size_t kLongestPassword = 4096;

// `--password-stdin`: one line read from descriptor `fd`, without its line end ("\n" or "\r\n"),
// as a secret. Bytes after that line are left unread. A line longer than kLongestPassword fails
// with its own sentence, before more of it is read. On a terminal (a console on
// Windows) what is typed is not echoed, and the echo comes back afterwards, or before a signal
// ends the program. Fails with the system's error text when the descriptor cannot be read.
Result<SecretString> read_password_line(int fd);

}  // namespace quillmere::cli
