// The low-level helpers every platform file shares: the error text, the descriptor owner and
// the read and write loops.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "vessa/file_descriptor.h"
#include "vessa/os_error.h"
#include "vessa/process.h"

namespace {

TEST(OsErrorText, EveryFormReadsMessageThenCode) {
    EXPECT_EQ(vessa::format_os_error("Permission denied", 13), "Permission denied (os error 13)");
    const std::error_code missing(ENOENT, std::generic_category());
    EXPECT_EQ(vessa::os_error_text(missing),
              missing.message() + " (os error " + std::to_string(ENOENT) + ")");
    for (const std::string& text :
         {vessa::os_error_text(ENOENT), vessa::system_error_text(2), vessa::system_error_text(5)}) {
        SCOPED_TRACE(text);
        const auto open = text.rfind(" (os error ");
        ASSERT_NE(open, std::string::npos);
        ASSERT_GT(open, 0u);
        EXPECT_NE(text[open - 1], '.');  // the system's full stop and line end are dropped
        EXPECT_NE(text[open - 1], '\n');
        EXPECT_EQ(text.back(), ')');
    }
}

TEST(FileDescriptor, WritesAllAndReadsToTheEnd) {
    auto pipe = vessa::make_pipe();
    ASSERT_TRUE(pipe) << pipe.error();
    // More than a pipe holds, so that the writer has to wait for the reader and write again.
    const std::string data(1 << 20, 'x');
    std::thread writer([&] {
        const auto written = vessa::write_all(pipe.value().write.get(), data);
        EXPECT_TRUE(written) << written.error();
        EXPECT_EQ(pipe.value().write.close(), 0);
        EXPECT_FALSE(pipe.value().write.valid());
    });
    std::string got;
    char buffer[4096];
    long long n = 0;
    while ((n = vessa::read_some(pipe.value().read.get(), buffer, sizeof buffer)) > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
    }
    writer.join();
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, data);
}

TEST(FileDescriptor, WriteFailureGivesTheSystemTextAndKeepsErrno) {
#ifdef _WIN32
    GTEST_SKIP() << "the C runtime ends the program on a write to a descriptor that is not open";
#else
    constexpr int kNotOpen = 1 << 20;  // above any descriptor limit
    const auto written = vessa::write_all(kNotOpen, "text");
    ASSERT_FALSE(written);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(written.error(), vessa::os_error_text(EBADF));
#endif
}

}  // namespace
