/*
 * Tests SerialWorker, which runs posted tasks one at a time on a single thread of its own, and
 * CommandCall::answer_on_worker, which runs a command's work on that worker and replies from
 * there. The tests coordinate with the worker through promises. One task blocks the worker so that
 * stop() can be watched destroying queued tasks while the running one is held. After stop, posts
 * are discarded, and a call dropped from the queue still gets an error reply.
 */
#include "app/serial_worker.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "app/command_table.h"
#include "fake_app.h"

namespace quillmere {
namespace {

using nlohmann::json;

TEST(SerialWorker, RunsTasksOneAtATimeInArrivalOrderOffTheCallingThread) {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    int running = 0;
    // Highest number of tasks seen running together; any overlap would push it above 1.
    int most_at_once = 0;
    std::promise<void> all_done;
    constexpr int kTasks = 40;
    {
        SerialWorker worker;
        // Posted from two threads; each thread's tasks keep their order.
        auto post_range = [&](int first) {
            // Each thread posts 20 tasks: this thread ids 0 to 19, the other thread 1000 to 1019,
            // so their arrival orders can be checked separately.
            for (int i = first; i < first + kTasks / 2; ++i) {
                worker.post([&, i] {
                    {
                        std::lock_guard lock(mutex);
                        most_at_once = std::max(most_at_once, ++running);
                        order.push_back(i);
                        threads.push_back(std::this_thread::get_id());
                    }
                    // Yielding between the two locked sections widens the window in which a second
                    // task would start if tasks could overlap.
                    std::this_thread::yield();
                    std::lock_guard lock(mutex);
                    --running;
                    // Only the fortieth task fulfils the promise; a second set_value on a
                    // std::promise would throw.
                    if (order.size() == kTasks) {
                        all_done.set_value();
                    }
                });
            }
        };
        std::thread other(post_range, 1000);
        post_range(0);
        other.join();
        // Waiting here means every task has run before the worker is destroyed at the end of the
        // scope.
        all_done.get_future().wait();
    }
    EXPECT_EQ(most_at_once, 1);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
    std::vector<int> mine;
    std::vector<int> theirs;
    for (int i : order) {
        (i < 1000 ? mine : theirs).push_back(i);
    }
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    EXPECT_TRUE(std::is_sorted(theirs.begin(), theirs.end()));
    // Every task ran on one thread, and that thread is not the test's own.
    for (const auto& id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

// Signals when the last copy of the task holding it is destroyed.
struct Sentinel {
    std::promise<void> gone;
    // Setting the promise in the destructor lets the test see the moment the last shared_ptr to
    // this object goes away.
    ~Sentinel() { gone.set_value(); }
};

TEST(SerialWorker, StopLetsTheRunningTaskFinishAndDropsTheQueue) {
    std::promise<void> started;
    std::promise<void> release;
    std::atomic<int> ran{0};
    SerialWorker worker;
    worker.post([&] {
        started.set_value();
        release.get_future().wait();
        ++ran;
    });
    // After sentinel.reset() below, the queued task's capture holds the only reference, so
    // destroying that task fires the promise.
    auto sentinel = std::make_shared<Sentinel>();
    auto dropped = sentinel->gone.get_future();
    worker.post([&, sentinel] { ++ran; });
    sentinel.reset();
    // Makes sure the first task is running and blocked before stop is requested.
    started.get_future().wait();
    // stop runs on its own thread because it waits for the blocked task, and only this thread can
    // release that task.
    std::thread stopper([&] { worker.stop(); });
    // The queued task is dropped while the first one still runs; only then may it finish.
    dropped.wait();
    // Releasing only after the drop shows that the queue was emptied while the first task was
    // still running.
    release.set_value();
    stopper.join();
    // Only the first task ran; the queued one was destroyed without running.
    EXPECT_EQ(ran.load(), 1);
    worker.post([&] { ++ran; });  // after stop: dropped
    // A second stop is accepted and runs nothing more.
    worker.stop();
    EXPECT_EQ(ran.load(), 1);
}

TEST(SerialWorker, CommandsHandedToItAnswerFromTheWorkerInOrder) {
    testing::FakeApp app;
    auto worker = std::make_shared<SerialWorker>();
    std::mutex mutex;
    std::vector<std::pair<int, std::thread::id>> answers;
    std::promise<void> done;
    std::vector<vessa::Invoke> calls;
    constexpr int kCalls = 5;
    for (int i = 0; i < kCalls; ++i) {
        calls.push_back(vessa::Invoke{"pdf_convert", json::object(), "main", "vessa://localhost"});
    }
    for (int i = 0; i < kCalls; ++i) {
        // Each reply records its value and the thread it arrived on; the fifth reply fulfils done.
        vessa::Responder reply("pdf_convert", [&](vessa::Reply r) {
            std::lock_guard lock(mutex);
            answers.emplace_back(r.value.get<int>(), std::this_thread::get_id());
            if (answers.size() == kCalls) {
                done.set_value();
            }
        });
        // The worker goes in the first CommandWorkers slot and the other two are null;
        // answer_on_worker runs its work on this worker.
        CommandCall call(app, calls[static_cast<std::size_t>(i)], reply,
                         CommandWorkers{worker, nullptr, nullptr});
        // The returned json becomes the reply value. Call 0 sleeps 10 ms and call 4 sleeps 2 ms,
        // so overlapping runs would answer roughly in reverse.
        call.answer_on_worker([i] {
            // Earlier calls take longer: order must still follow arrival.
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * (kCalls - i)));
            return json(i);
        });
    }
    done.get_future().wait();
    worker->stop();
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) {
        // The i-th reply carries value i, and no reply arrived on the test thread.
        EXPECT_EQ(answers[static_cast<std::size_t>(i)].first, i);
        EXPECT_NE(answers[static_cast<std::size_t>(i)].second, std::this_thread::get_id());
    }
}

TEST(SerialWorker, AQueuedCallDroppedAtStopIsStillAnswered) {
    testing::FakeApp app;
    auto worker = std::make_shared<SerialWorker>();
    std::promise<void> started;
    std::promise<void> release;
    // This task occupies the worker, so the call posted below stays queued.
    worker->post([&] {
        started.set_value();
        release.get_future().wait();
    });
    started.get_future().wait();
    std::promise<vessa::Reply> answered;
    vessa::Invoke invoke{"pdf_convert", json::object(), "main", "vessa://localhost"};
    {
        vessa::Responder reply("pdf_convert", [&](vessa::Reply r) { answered.set_value(r); });
        CommandCall call(app, invoke, reply, CommandWorkers{worker, nullptr, nullptr});
        call.answer_on_worker([] { return json("never"); });
    }
    // The reply is awaited before the blocking task is released, so the answer comes from the drop
    // and not from running the work.
    std::thread stopper([&] { worker->stop(); });
    auto reply = answered.get_future().get();
    release.set_value();
    stopper.join();
    EXPECT_FALSE(reply.ok);
    // The drop reply is an error that names the command.
    EXPECT_EQ(reply.value, json("command pdf_convert was dropped without an answer"));
}

}  // namespace
}  // namespace quillmere
