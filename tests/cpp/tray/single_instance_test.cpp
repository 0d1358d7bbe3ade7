// Single instance on Windows: the named mutex and the named pipe of Win32SingleInstance, with
// the later launches started from other threads (a mutex belongs to the thread that holds it).
#include <gtest/gtest.h>
#include <windows.h>

#include <future>

#include "fake_app.h"
#include "platform/win32/win32_single_instance.h"
#include "test_files.h"

namespace quillmere::testing {
namespace {

struct Launches {
    std::vector<vessa::SecondLaunch> seen;
    vessa::SecondLaunchHandler handler() {
        return [this](vessa::AppHandle&, const vessa::SecondLaunch& launch) {
            seen.push_back(launch);
        };
    }
};

// A unique identifier per test run, so that runs never meet.
std::string identifier() {
    return "io.example.single-" + std::to_string(::GetCurrentProcessId());
}

TEST(Win32SingleInstance, ALaterLaunchHandsItsArgumentsAndFolderToTheRunningOne) {
    FakeApp first_app;
    first_app.mutable_context().identifier = identifier();
    Launches launches;
    vessa::Win32SingleInstance first(launches.handler());
    auto started = first.start(first_app);
    ASSERT_TRUE(started) << started.error();
    EXPECT_FALSE(started.value().exit_now);
    EXPECT_TRUE(first.mutex_name().starts_with("Local\\" + identifier() + "-S-1-"))
        << first.mutex_name();
    EXPECT_TRUE(first.pipe_name().starts_with("\\\\.\\pipe\\" + identifier() + "-S-1-"))
        << first.pipe_name();

    for (const std::string file : {"a.pdf", "Überall b.pdf"}) {
        auto later = std::async(std::launch::async, [&] {
                         FakeApp app;
                         app.mutable_context().identifier = identifier();
                         app.set_args({"quillmere", file});
                         vessa::Win32SingleInstance second(nullptr);
                         return second.start(app);
                     }).get();
        ASSERT_TRUE(later) << later.error();
        EXPECT_TRUE(later.value().exit_now);
        EXPECT_EQ(later.value().exit_code, 0);
    }
    ASSERT_TRUE(eventually([&] {
        first_app.run_tasks();
        return launches.seen.size() == 2;
    }));
    EXPECT_EQ(launches.seen[0].args, (std::vector<std::string>{"quillmere", "a.pdf"}));
    EXPECT_EQ(launches.seen[1].args, (std::vector<std::string>{"quillmere", "Überall b.pdf"}));
    EXPECT_EQ(launches.seen[0].working_folder,
              vessa::path_to_utf8(std::filesystem::current_path()));

    // Once the running instance has let go, the next launch runs on its own.
    first.stop(first_app);
    auto next = std::async(std::launch::async, [&] {
                    FakeApp app;
                    app.mutable_context().identifier = identifier();
                    vessa::Win32SingleInstance third(nullptr);
                    auto result = third.start(app);
                    third.stop(app);
                    return result;
                }).get();
    ASSERT_TRUE(next) << next.error();
    EXPECT_FALSE(next.value().exit_now);
}

TEST(Win32SingleInstance, ALaunchWaitsForAnInstanceThatHoldsTheLockWithoutListening) {
    FakeApp first_app;
    first_app.mutable_context().identifier = identifier() + "-quitting";
    vessa::Win32SingleInstance first(nullptr);
    ASSERT_TRUE(first.start(first_app));
    first.stop_listening();  // quitting: the lock is still held
    std::atomic<bool> done{false};
    auto later = std::async(std::launch::async, [&] {
        FakeApp app;
        app.mutable_context().identifier = identifier() + "-quitting";
        vessa::Win32SingleInstance second(nullptr);
        auto result = second.start(app);
        done = true;
        second.stop(app);
        return result;
    });
    // It waits as long as the lock is held (at most 20 s), then runs on its own.
    EXPECT_FALSE(eventually([&] { return done.load(); }, std::chrono::milliseconds(500)));
    first.stop(first_app);
    const auto result = later.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result.value().exit_now);
}

TEST(Win32SingleInstance, APipeOfItsNameMadeByAnotherIsNeverServed) {
    // Someone made a pipe of the instance's name first: the instance refuses to start rather than
    // serve beside it (its first pipe is made with FILE_FLAG_FIRST_PIPE_INSTANCE).
    FakeApp probe_app;
    probe_app.mutable_context().identifier = identifier() + "-taken";
    std::string pipe_name;
    {
        vessa::Win32SingleInstance probe(nullptr);
        ASSERT_TRUE(probe.start(probe_app));
        pipe_name = probe.pipe_name();
        probe.stop(probe_app);
    }
    HANDLE squat = ::CreateNamedPipeW(vessa::path_from_utf8(pipe_name).c_str(), PIPE_ACCESS_DUPLEX,
                                      PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096,
                                      4096, 0, nullptr);
    ASSERT_NE(squat, INVALID_HANDLE_VALUE);
    FakeApp app;
    app.mutable_context().identifier = identifier() + "-taken";
    vessa::Win32SingleInstance instance(nullptr);
    const auto started = instance.start(app);
    ::CloseHandle(squat);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("single instance: cannot listen on " + pipe_name))
        << started.error();
}

}  // namespace
}  // namespace quillmere::testing
