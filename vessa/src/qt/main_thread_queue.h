#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vessa::qt {

// Hands tasks to the event-loop thread from any thread. Shared by everything that may outlive
// the application (responders held by worker threads, window handles): once closed, posting
// fails instead of touching a destroyed event loop.
class MainThreadQueue {
  public:
    // `target` lives on the event-loop thread; tasks run in its thread, in posting order.
    // Must be created on the event-loop thread.
    explicit MainThreadQueue(QObject* target)
        : target_(target), main_thread_(std::this_thread::get_id()) {}

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

    // Queues `task`; false when the queue is closed.
    bool post(std::function<void()> task);

    // Refuses every later post. Called on the event-loop thread before the loop's objects go.
    void close();

    bool is_open() const;

  private:
    mutable std::mutex mutex_;
    QObject* target_;
    bool open_ = true;
    const std::thread::id main_thread_;
};

}  // namespace vessa::qt
