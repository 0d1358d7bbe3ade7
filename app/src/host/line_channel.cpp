/*
 * A bounded, ordered hand-over between two threads, with one mutex guarding the queue and both
 * closed flags. send blocks on `space_` while full, and receive_for blocks on `ready_` while
 * empty. Each close sets its flag and wakes the other side, so neither side stays blocked on a
 * peer that has gone.
 */
#include "host/line_channel.h"

#include <utility>

namespace quillmere {

bool LineChannel::send(Item item) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Woken by notify_one in receive_for when an item is taken, or by close_receiver's
        // notify_all.
        space_.wait(lock, [this] { return items_.size() < kCapacity || receiver_closed_; });
        if (receiver_closed_) {
            return false;
        }
        items_.push_back(std::move(item));
    }
    // Notified after the lock is released, so the woken receiver does not block on it at once.
    ready_.notify_one();
    return true;
}

void LineChannel::close_sender() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        sender_closed_ = true;
    }
    ready_.notify_one();
}

void LineChannel::close_receiver() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        receiver_closed_ = true;
        // Unread items are dropped, so has_pending reports false from then on.
        items_.clear();
    }
    space_.notify_all();
}

bool LineChannel::has_pending() {
    std::lock_guard<std::mutex> guard(mutex_);
    return !items_.empty();
}

LineChannel::Receive LineChannel::receive_for(std::chrono::steady_clock::duration limit,
                                              Item& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait_for(lock, limit, [this] { return !items_.empty() || sender_closed_; });
    // Items left after the sender closes are still handed out before closed is reported.
    if (!items_.empty()) {
        out = std::move(items_.front());
        items_.pop_front();
        space_.notify_one();
        return Receive::item;
    }
    return sender_closed_ ? Receive::closed : Receive::timed_out;
}

}  // namespace quillmere
