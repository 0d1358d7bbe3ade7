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

// What standard input held, read as --password-stdin reads it; `offset`: how far it was read.
Result<SecretString> read_from_file(const std::string& content, off_t& offset) {
    char name[] = "/tmp/quillmere-password-XXXXXX";
    const int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    ::unlink(name);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::lseek(fd, 0, SEEK_SET);
    auto read = read_password_line(fd);
    offset = ::lseek(fd, 0, SEEK_CUR);
    ::close(fd);
    return read;
}

TEST(PasswordInput, TakesOffTheLineEndAndRefusesAnOverlongLine) {
    struct Case {
        std::string input;
        std::string password;
    };
    const std::string longest(kLongestPassword, 'x');
    const Case cases[] = {
        {"pass\n", "pass"},       {"pass\r\n", "pass"},  // a line written on Windows
        {"pass\r\r\n", "pass\r"},                        // one CR belongs to the line end, not two
        {"pa\rss\n", "pa\rss"},                          // a CR inside the line is the password's
        {"pass", "pass"},                                // no line end at all
        {"pass\r", "pass\r"},                            // a CR without its LF is no line end
        {"one\ntwo\n", "one"},    {longest + "\r\n", longest},
    };
    for (const auto& c : cases) {
        off_t offset = 0;
        auto read = read_from_file(c.input, offset);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read.value().reveal(), c.password) << ::testing::PrintToString(c.input);
    }

    // A password far longer than any PDF uses is refused with its own sentence, and the rest of
    // the input is not read into memory.
    off_t offset = 0;
    auto read = read_from_file(longest + "yyyyyyyy\n", offset);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(),
              "The password on standard input is longer than 4096 bytes, which no "
              "PDF password needs.");
    EXPECT_LE(offset, static_cast<off_t>(kLongestPassword + 1));
}

}  // namespace
}  // namespace quillmere::cli
#endif
