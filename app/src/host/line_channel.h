#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace quillmere {

// An ordered channel of lines from one sender (the output reader thread) to one receiver
// (the host client). Either side may close its end: sends fail once the receiver is gone,
// and the receiver sees the channel closed once the sender is gone and every item is read.
// It holds at most kCapacity items: a sender that is ahead waits, so a host that floods its
// output is slowed to the pace of its client instead of filling our memory.
class LineChannel {
  public:
    static constexpr std::size_t kCapacity = 64;

    struct Item {
        bool read_error = false;  // true: `text` is a read-error message, not a line
        std::string text;
    };
    enum class Receive { item, closed, timed_out };

    // False when the receiver has gone.
    bool send(Item item);
    void close_sender();
    void close_receiver();

    // Waits at most `limit` for the next item.
    Receive receive_for(std::chrono::steady_clock::duration limit, Item& out);

    // Items have arrived that have not been received.
    bool has_pending();

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable space_;
    std::deque<Item> items_;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
};

}  // namespace quillmere
