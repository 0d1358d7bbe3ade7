// `--password-stdin` typed on a terminal: what is typed is not echoed, and the terminal gets its
// echo back afterwards.
#include "cli/password_input.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <future>
#include <string>

#include "test_files.h"

namespace quillmere::cli {
namespace {

// Everything the terminal has written back to its master side so far.
std::string drain(int master) {
    std::string out;
    pollfd ready{master, POLLIN, 0};
    while (::poll(&ready, 1, 200) > 0 && (ready.revents & POLLIN) != 0) {
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

TEST(PasswordInput, ATerminalDoesNotEchoThePasswordAndGetsItsEchoBack) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(terminal, &before), 0);
    ASSERT_NE(before.c_lflag & ECHO, 0u);

    auto read = std::async(std::launch::async, [terminal] { return read_password_line(terminal); });
    // Typed once the echo is off: the terminal flushes what came before.
    EXPECT_TRUE(testing::eventually([terminal] {
        termios now{};
        return ::tcgetattr(terminal, &now) == 0 && (now.c_lflag & ECHO) == 0;
    }));
    const std::string typed = "s3cret pass\n";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    auto password = read.get();
    ASSERT_TRUE(password) << password.error();
    EXPECT_EQ(password.value().reveal(), "s3cret pass");

    const std::string shown = drain(master);
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
    EXPECT_NE(shown.find('\n'), std::string::npos) << "the line end is echoed";
    termios after{};
    ASSERT_EQ(::tcgetattr(terminal, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);

    // Echo is back: the next line typed shows.
    ASSERT_EQ(::write(master, "seen\n", 5), 5);
    EXPECT_NE(drain(master).find("seen"), std::string::npos);
    ::close(terminal);
    ::close(master);
}

}  // namespace
}  // namespace quillmere::cli
#endif
