#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vessa::win32 {

// Tasks for the event-loop thread, carried by a message-only window: a post from any thread
// wakes the loop (also the modal loops of menus and dialogs, which dispatch the same messages).
class MainQueue {
  public:
    // Call on the event-loop thread. Fails when the window cannot be made.
    static std::shared_ptr<MainQueue> create();
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // Queues `task`; false (and the task dropped) once the queue is closed. Any thread.
    bool post(std::function<void()> task);
    bool on_main_thread() const { return ::GetCurrentThreadId() == thread_; }
    // Refuses later posts; what is queued still runs unless discarded.
    void close();
    void discard();

  private:
    MainQueue() = default;
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run_pending();

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool closed_ = false;
    bool woken_ = false;
    HWND window_ = nullptr;
    DWORD thread_ = 0;
};

}  // namespace vessa::win32
