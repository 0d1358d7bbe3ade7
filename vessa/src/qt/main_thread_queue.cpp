/*
 * Hands closures to the target's thread as queued invocations; the mutex keeps post and close from
 * interleaving, so once close returns every post fails and none reaches the target.
 */
#include "qt/main_thread_queue.h"

#include <QMetaObject>
#include <utility>

namespace vessa::qt {

bool MainThreadQueue::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (!open_ || target_ == nullptr) {
        return false;
    }
    return QMetaObject::invokeMethod(
        target_, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

void MainThreadQueue::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    target_ = nullptr;
}

bool MainThreadQueue::is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

}  // namespace vessa::qt
