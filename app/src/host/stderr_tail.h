#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace quillmere {

// The latest standard-error lines of one host process, each followed by "\n", shared
// between the standard-error reader thread and the host client.
class StderrTail {
  public:
    // Past this many bytes the tail is emptied before the next line is added.
    static constexpr std::size_t kLimit = 16384;

    void append_line(std::string_view line);
    // The reader has reached the end of the stream (or given up).
    void mark_ended();

    // The text with leading and trailing white space removed.
    std::string text() const;
    // The text once the reader has ended, waiting at most `limit` for that.
    std::string text_after_end(std::chrono::milliseconds limit) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable ended_changed_;
    std::string text_;
    bool ended_ = false;
};

}  // namespace quillmere
