// Starting programs: what a child gets from spawn_process (its streams and nothing more, its own
// folder, environment and process group, default signal handling), and the updated program
// started in a session of its own.
#include "vessa/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "updater_test_support.h"
#include "vessa/updater_service.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using updater::testing::read_file;
using updater::testing::TempDir;

std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST(SpawnProcess, ChildGetsItsStreamsFolderEnvironmentGroupAndDefaultSignals) {
    TempDir dir;
    ::setenv("VESSA_TEST_REPLACED", "old", 1);
    // What a child must not inherit: a descriptor without close-on-exec, a blocked signal and an
    // ignored one.
    UniqueFd leaked{::open("/dev/null", O_RDONLY)};
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t previous_mask;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous_action {};
    ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &previous_action), 0);

    auto out = make_pipe();
    ASSERT_TRUE(out) << out.error();
    ASSERT_GT(out.value().read.get(), 2);
    SpawnOptions options;
    options.program = "/bin/sh";
    // The signal state is read by a program the shell becomes: the shell itself blocks signals
    // for moments while it waits for its children.
    options.argv = {"sh", "-c",
                    "pwd; echo \"$VESSA_TEST_REPLACED $VESSA_TEST_ADDED\"; "
                    "set -- $(cat /proc/$$/stat); [ \"$5\" = \"$$\" ] && echo own-group; "
                    "readlink /proc/$$/fd/0; ls /proc/$$/fd | tr '\\n' ' '; echo; "
                    "exec grep -E '^Sig(Blk|Ign)' /proc/self/status"};
    options.stdout_fd = out.value().write.get();
    options.working_dir = dir.path();
    options.extra_env = {{"VESSA_TEST_REPLACED", "new"}, {"VESSA_TEST_ADDED", "added"}};
    options.detach = SpawnOptions::Detach::process_group;
    auto pid = spawn_process(options);

    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::sigaction(SIGUSR2, &previous_action, nullptr);
    ::unsetenv("VESSA_TEST_REPLACED");
    ASSERT_TRUE(pid) << pid.error();
    out.value().write.reset();
    const std::string printed = read_all(out.value().read.get());
    const int status = wait_for(pid.value());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
    // The signal masks as /proc shows them: hexadecimal, bit n - 1 for signal n.
    const auto mask = [&](const std::string& name) {
        const std::size_t at = printed.find(name + ":\t");
        return at == std::string::npos
                   ? ~0ULL
                   : std::stoull(printed.substr(at + name.size() + 2, 16), nullptr, 16);
    };
    EXPECT_EQ(mask("SigBlk") & (1ULL << (SIGUSR1 - 1)), 0U) << printed;
    EXPECT_EQ(mask("SigIgn") & (1ULL << (SIGUSR2 - 1)), 0U) << printed;
    const std::size_t signals_at = printed.find("SigBlk");
    ASSERT_NE(signals_at, std::string::npos) << printed;
    EXPECT_EQ(printed.substr(0, signals_at),
              fs::canonical(dir.path()).string() + "\nnew added\nown-group\n/dev/null\n0 1 2 \n");
}

TEST(SpawnProcess, FailuresCarryTheSystemsText) {
    SpawnOptions options;
    options.program = "/nonexistent/program";
    auto missing = spawn_process(options);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    TempDir dir;
    options.program = "/bin/true";
    options.working_dir = dir.path() / "gone";
    auto no_folder = spawn_process(options);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "No such file or directory (os error 2)");

    auto refused = launch_detached("/nonexistent/program", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "cannot start /nonexistent/program: No such file or directory (os error 2)");
}

TEST(LaunchDetached, StartsTheProgramWithItsArgumentsInASessionOfItsOwn) {
    TempDir dir;
    const fs::path report = dir.path() / "report.txt";
    auto launched = launch_detached(
        "/bin/sh",
        {"sh", "-c",
         "set -- $(cat /proc/$$/stat); [ \"$6\" = \"$$\" ] && echo own-session >> \"$0\"; "
         "readlink /proc/$$/fd/0 >> \"$0\"; touch \"$0.done\"",
         report.string()});
    ASSERT_TRUE(launched) << launched.error();
    // The program is not our child to wait for: wait for what it leaves behind.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(fs::path(report.string() + ".done")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read_file(report), "own-session\n/dev/null\n");
}

}  // namespace
}  // namespace vessa
