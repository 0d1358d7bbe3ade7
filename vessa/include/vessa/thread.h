#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "vessa/done.h"
#include "vessa/result.h"

namespace vessa {

// Runs `task` on a new thread with a stack of `stack_size` bytes and waits for it. `name` names
// the thread for debuggers (the platform may shorten it); `task` must not throw. Fails when the
// thread cannot be created.
Result<Done> run_on_thread_with_stack(const std::string& name, std::size_t stack_size,
                                      const std::function<void()>& task);

// Starts `task` on a new detached thread named `name` (the platform may shorten it) and returns
// at once. `task` must not throw. Fails when the thread cannot be created.
Result<Done> spawn_detached(const std::string& name, std::function<void()> task);

// Names the calling thread for debuggers; the platform may shorten the name.
void set_current_thread_name(const std::string& name);

// Sleeps for `delay` unless `stop` is requested first: true when the whole delay passed, false
// when a stop was requested (before or meanwhile), which it notices at once or, on some
// platforms, within a few tens of milliseconds.
bool sleep_unless_stopped(std::chrono::milliseconds delay, const std::stop_token& stop);

// Threads with an owner that ends them: `stop_and_join` asks every thread to stop through its
// task's stop token and waits for all of them. For work that uses an object which the owner
// destroys afterwards. Thread-safe.
class ThreadGroup {
  public:
    ThreadGroup() = default;
    ~ThreadGroup();  // stop_and_join()
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Starts `task` on a new thread named `name`. `task` must not throw. Fails when the thread
    // cannot be created or the group has been stopped.
    Result<Done> spawn(const std::string& name, std::function<void(std::stop_token)> task);

    // Asks every thread to stop, then joins them; later spawns fail. Must not be called from a
    // thread of the group. Idempotent.
    void stop_and_join();

  private:
    struct Member {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };

    std::mutex mutex_;
    bool stopped_ = false;
    std::vector<Member> threads_;
};

}  // namespace vessa
