#pragma once

#include "util/result.h"
#include "util/secret_string.h"

namespace quillmere::cli {

// `--password-stdin`: one line read from descriptor `fd`, without its line end ("\n" only is
// taken off), as a secret. Bytes after that line are left unread. On a terminal (a console on
// Windows) what is typed is not echoed, and the echo comes back afterwards, or before a signal
// ends the program. Fails with the system's error text when the descriptor cannot be read.
Result<SecretString> read_password_line(int fd);

}  // namespace quillmere::cli
