/*
 * Tests the shell core's thread and state helpers: the per-type state registry, the one-shot
 * Responder, ThreadGroup with sleep_unless_stopped, and run_on_thread_with_stack. Each test shares
 * counters, promises or reply vectors with the callbacks it hands over. It checks them only after
 * a join or a future wait, so the values are final when compared. The sleep tests depend on the
 * stop token waking a 24-hour wait.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>

#include "fake_app.h"
#include "vessa/state.h"
#include "vessa/thread.h"

namespace vessa {
namespace {

using nlohmann::json;

// Its value shows which of two registrations of the same type the registry kept.
struct Counter {
    int value = 0;
};
// An empty second type, showing that each type gets its own slot.
struct Other {};

TEST(StateRegistry, KeepsOneValuePerTypeAndFindsItAgain) {
    StateRegistry registry;
    EXPECT_EQ(registry.try_state<Counter>(), nullptr);
    EXPECT_FALSE(registry.is_managed<Counter>());

    auto first = std::make_shared<Counter>();
    first->value = 1;
    EXPECT_TRUE(registry.manage(first));
    auto second = std::make_shared<Counter>();
    second->value = 2;
    EXPECT_FALSE(registry.manage(second));  // the first registration stays

    EXPECT_EQ(registry.try_state<Counter>(), first);
    EXPECT_EQ(registry.try_state<Counter>()->value, 1);
    EXPECT_EQ(registry.try_state<Other>(), nullptr);
    EXPECT_TRUE(registry.manage(std::make_shared<Other>()));
    EXPECT_TRUE(registry.is_managed<Other>());
}

TEST(Responder, AnswersExactlyOnce) {
    std::vector<Reply> replies;
    Responder reply("cmd", [&](Reply r) { replies.push_back(std::move(r)); });
    // The copy is expected to share the original's answer state, so after copy resolves, both the
    // reject and the second resolve are ignored and replies holds one entry.
    Responder copy = reply;
    EXPECT_FALSE(reply.answered());
    copy.resolve(json{{"ok", true}});
    reply.reject("too late");
    copy.resolve(1);
    EXPECT_TRUE(reply.answered());
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_TRUE(replies[0].ok);
    EXPECT_EQ(replies[0].value, json({{"ok", true}}));
}

TEST(Responder, RejectionsCarryTheBareText) {
    Reply got;
    Responder("cmd", [&](Reply r) { got = std::move(r); }).reject("Command cmd not found");
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.value, json("Command cmd not found"));
}

TEST(Responder, ADroppedCallIsRejectedAndALaterAnswerFromAnotherThreadWorks) {
    Reply dropped;
    {
        // The responder leaves scope unanswered, and its end rejects the call with the dropped
        // message.
        Responder reply("pdf_convert", [&](Reply r) { dropped = std::move(r); });
    }
    EXPECT_FALSE(dropped.ok);
    EXPECT_EQ(dropped.value, json("command pdf_convert was dropped without an answer"));

    std::promise<std::thread::id> answered_on;
    Responder later("pdf_convert",
                    [&](Reply) { answered_on.set_value(std::this_thread::get_id()); });
    // The id is read before join, because a joined std::thread reports a default id.
    std::thread worker([later] { later.resolve(nullptr); });
    const auto worker_id = worker.get_id();
    worker.join();
    EXPECT_EQ(answered_on.get_future().get(), worker_id);
}

TEST(ThreadGroup, StopAsksEveryThreadToStopJoinsThemAndRefusesNewOnes) {
    ThreadGroup group;
    std::atomic<int> ended{0};
    std::promise<void> short_done;
    ASSERT_TRUE(group.spawn("short", [&](std::stop_token) {
        ++ended;
        short_done.set_value();
    }));
    // Waiting here means the group already holds a finished thread when it is stopped.
    short_done.get_future().wait();
    for (int i = 0; i < 3; ++i) {
        // Would sleep for a day unless asked to stop.
        ASSERT_TRUE(group.spawn("sleeper", [&](std::stop_token stop) {
            // sleep_unless_stopped returns false when the stop cut it short, so ended reaches 1 +
            // 3 = 4 only if every sleeper was woken.
            if (!sleep_unless_stopped(std::chrono::hours(24), stop)) {
                ++ended;
            }
        }));
    }
    group.stop_and_join();
    EXPECT_EQ(ended.load(), 4);
    // Once the group is stopped, spawn answers false and the task never runs, so the count stays
    // 4.
    EXPECT_FALSE(group.spawn("late", [&](std::stop_token) { ++ended; }));
    group.stop_and_join();  // idempotent
    EXPECT_EQ(ended.load(), 4);
}

// A sleep ends with the whole delay when nobody stops it, at once when a stop was requested
// before, and soon when one comes meanwhile: repeated, as a stop that lands while the sleeper
// settles into its wait is the case a lost wake-up leaves asleep for the whole day.
TEST(SleepUnlessStopped, EndsWithItsDelayOrWithAStopRequestedBeforeOrMeanwhile) {
    std::stop_source idle;
    const auto started = std::chrono::steady_clock::now();
    // true means the whole 20 ms passed without a stop.
    EXPECT_TRUE(sleep_unless_stopped(std::chrono::milliseconds(20), idle.get_token()));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(20));

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(sleep_unless_stopped(std::chrono::hours(24), stopped.get_token()));

    // Fifty rounds of three sleepers give a stop many chances to land while a sleeper is still
    // entering its wait.
    for (int round = 0; round < 50; ++round) {
        ThreadGroup group;
        std::atomic<int> woken{0};
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(group.spawn("sleeper", [&](std::stop_token stop) {
                // Each sleeper woken by the stop adds 1, so only all three waking gives 3.
                woken += sleep_unless_stopped(std::chrono::hours(24), stop) ? 0 : 1;
            }));
        }
        group.stop_and_join();
        ASSERT_EQ(woken.load(), 3) << "round " << round;
    }
}

TEST(ContextThread, RunsTheTaskOnANamedThreadWithTheRequestedStack) {
    std::size_t stack = 0;
    char name[64] = {};
    std::thread::id ran_on;
    // The requested stack is 8 * 1024 * 1024 = 8388608 bytes.
    auto done = run_on_thread_with_stack("generated vessa context creation", 8 * 1024 * 1024, [&] {
        ran_on = std::this_thread::get_id();
#ifdef _WIN32
        ULONG_PTR low = 0;
        ULONG_PTR high = 0;
        ::GetCurrentThreadStackLimits(&low, &high);
        // The reserved stack is the span between the thread's lowest and highest stack addresses.
        stack = high - low;
        // Windows names threads by their description (looked up at run time, as Windows 10
        // 1607 brought it), whole; POSIX threads keep 15 bytes.
        using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
        const auto get_description =
            reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void (*)()>(
                ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
        PWSTR text = nullptr;
        if (get_description != nullptr && SUCCEEDED(get_description(::GetCurrentThread(), &text)) &&
            text != nullptr) {
            // Copies at most 63 UTF-16 units, each narrowed to a char, so the zero-initialized
            // last byte still ends the string.
            for (std::size_t i = 0; i + 1 < sizeof name && text[i] != 0; ++i) {
                name[i] = static_cast<char>(text[i]);
            }
            ::LocalFree(text);
        }
#else
        pthread_attr_t attr;
        // Reads the running thread's own attributes, then its name into the 64-byte buffer.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
#endif
    });
    ASSERT_TRUE(done.ok());
    EXPECT_NE(ran_on, std::this_thread::get_id());
    // At least, not equal, since the platform may round the stack size up.
    EXPECT_GE(stack, 8U * 1024 * 1024);
#ifdef _WIN32
    EXPECT_STREQ(name, "generated vessa context creation");
#else
    EXPECT_STREQ(name, "generated vessa");  // the platform keeps 15 bytes
#endif
}

}  // namespace
}  // namespace vessa
