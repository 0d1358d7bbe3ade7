/*
 * Runs posted tasks one at a time, in posting order, on one thread started at construction. `stop`
 * runs `shut_down` once: it marks stopping, drops the queue, wakes `loop` and joins.
 */
#include "app/serial_worker.h"

#include <utility>

namespace quillmere {

// The thread is started here but is declared after the mutex, condition and queue, so those exist
// before `loop` first runs.
SerialWorker::SerialWorker() : thread_([this] { loop(); }) {}

SerialWorker::~SerialWorker() {
    stop();
}

void SerialWorker::stop() {
    // call_once keeps a later call, such as the destructor after an explicit stop, from joining
    // the thread twice.
    std::call_once(stopped_, [this] { shut_down(); });
}

void SerialWorker::shut_down() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(tasks_);
    }
    wake_.notify_all();
    // Dropped outside the lock: destroying a task may answer its call.
    dropped.clear();
    thread_.join();
}

void SerialWorker::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialWorker::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Checked before the queue, so no further task starts once stopping is set, even if
            // one is still queued.
            if (stopping_) {
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace quillmere
