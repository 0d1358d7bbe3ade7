#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <utility>

namespace vessa::tray_base {

// Work that an update must not interrupt (a conversion) and the update that waits for it: an
// update is installed only while no such work runs, and no such work starts while an update is
// being installed.
class WorkGate {
  public:
    // Holds the gate for one piece of work while it lives.
    class Scope {
      public:
        explicit Scope(WorkGate& gate) : gate_(&gate) {}
        Scope(Scope&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        Scope& operator=(Scope&&) = delete;
        ~Scope() {
            if (gate_ != nullptr) {
                gate_->leave();
            }
        }

      private:
        WorkGate* gate_;
    };

    // Starts one piece of work; false (nothing held) while an update is being installed.
    bool try_enter();
    // Ends one piece of work started by try_enter (Scope does this).
    void leave();

    // For the update: waits until no work runs, then keeps new work out until release_update.
    // Calls `waiting` once, before it waits, when work is running. Gives up (false, nothing held)
    // when `stop` is requested or `give_up` answers true after some work ended.
    bool hold_for_update(std::stop_token stop, const std::function<bool()>& give_up,
                         const std::function<void()>& waiting);
    // Lets work start again after an update that did not replace the program.
    void release_update();

    // How many pieces of work run now.
    int running();

  private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int running_ = 0;
    bool updating_ = false;
};

}  // namespace vessa::tray_base
