#include "vessa_tray_base/work_gate.h"

#include <chrono>

namespace vessa::tray_base {

bool WorkGate::try_enter() {
    std::lock_guard lock(mutex_);
    if (updating_) {
        return false;
    }
    ++running_;
    return true;
}

void WorkGate::leave() {
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    changed_.notify_all();
}

bool WorkGate::hold_for_update(std::stop_token stop, const std::function<bool()>& give_up,
                               const std::function<void()>& waiting) {
    std::unique_lock lock(mutex_);
    if (running_ > 0 && waiting) {
        lock.unlock();
        waiting();
        lock.lock();
    }
    // Timed waits that look at the stop token, rather than a wait on the token: that registers a
    // stop callback, whose removal can hang with the Windows build's libstdc++ (see
    // vessa::sleep_unless_stopped). A stop is noticed within kStopCheck.
    constexpr std::chrono::milliseconds kStopCheck{100};
    while (running_ != 0 && !stop.stop_requested()) {
        changed_.wait_for(lock, kStopCheck);
    }
    const bool idle = running_ == 0;
    if (!idle || (give_up && give_up())) {
        return false;
    }
    updating_ = true;
    return true;
}

void WorkGate::release_update() {
    std::lock_guard lock(mutex_);
    updating_ = false;
}

int WorkGate::running() {
    std::lock_guard lock(mutex_);
    return running_;
}

}  // namespace vessa::tray_base
