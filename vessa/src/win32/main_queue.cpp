/*
 * Runs tasks posted from any thread on the thread that created the queue, using a hidden
 * message-only window. post appends under the mutex and sends kRunTasks at most once until
 * run_pending drains the deque. The window procedure finds its queue through GWLP_USERDATA, which
 * the destructor clears before destroying the window, so a late message finds no queue.
 */
#include "win32/main_queue.h"

#include <utility>

namespace vessa::win32 {
namespace {

constexpr UINT kRunTasks = WM_APP + 1;
constexpr const wchar_t* kClass = L"VessaMainQueue";

}  // namespace

std::shared_ptr<MainQueue> MainQueue::create() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = &MainQueue::procedure;
    type.hInstance = instance;
    type.lpszClassName = kClass;
    ::RegisterClassExW(&type);  // fails harmlessly when registered already
    std::shared_ptr<MainQueue> queue(new MainQueue());
    // The window belongs to the creating thread, so only that thread's message loops dispatch
    // kRunTasks, and on_main_thread compares against this id.
    queue->thread_ = ::GetCurrentThreadId();
    queue->window_ =
        ::CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (queue->window_ == nullptr) {
        return nullptr;
    }
    ::SetWindowLongPtrW(queue->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(queue.get()));
    return queue;
}

MainQueue::~MainQueue() {
    close();
    if (window_ != nullptr) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
}

bool MainQueue::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return false;
    }
    tasks_.push_back(std::move(task));
    // One wake-up message at a time: the loop takes every queued task when it runs.
    if (!woken_) {
        // If PostMessageW fails, woken_ stays false and the next post tries again; the task stays
        // queued either way.
        woken_ = ::PostMessageW(window_, kRunTasks, 0, 0) != FALSE;
    }
    return true;
}

void MainQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

void MainQueue::discard() {
    // Declared before the lock so the dropped tasks are destroyed after the mutex is released; a
    // task's destructor may then call post without deadlocking.
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
}

void MainQueue::run_pending() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(mutex_);
        // Tasks run outside the lock, so a task may call post. Since woken_ is already false, such
        // a post goes into the fresh deque and sends a new message instead of running in this
        // pass.
        tasks.swap(tasks_);
        woken_ = false;
    }
    for (auto& task : tasks) {
        task();
    }
}

LRESULT CALLBACK MainQueue::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunTasks) {
        if (auto* queue =
                reinterpret_cast<MainQueue*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
            queue->run_pending();
        }
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace vessa::win32
