#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace quillmere {

// An ordered channel of lines from one sender (the output reader thread) to one receiver
// (the host client). Either side may close its end: sends fail once the receiver is gone,
// and the receiver sees the channel closed once the sender is gone and every item is read.
class LineChannel {
  public:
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

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Item> items_;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
};

}  // namespace quillmere
