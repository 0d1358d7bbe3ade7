/*
 * Collects one host's standard-error lines under a mutex and returns them trimmed, either at once
 * or after waiting on a condition variable until the reader has ended.
 */
#include "host/stderr_tail.h"

namespace quillmere {

namespace {

std::string trimmed(const std::string& s) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    auto first = s.find_first_not_of(kSpace);
    if (first == std::string::npos) {
        return {};
    }
    auto last = s.find_last_not_of(kSpace);
    return s.substr(first, last - first + 1);
}

}  // namespace

void StderrTail::append_line(std::string_view line) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The size is checked before appending, so the text can pass kLimit by one line before it is
    // emptied.
    if (text_.size() > kLimit) {
        text_.clear();
    }
    text_.append(line);
    text_.push_back('\n');
}

void StderrTail::mark_ended() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ended_ = true;
    }
    ended_changed_.notify_all();
}

std::string StderrTail::text() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return trimmed(text_);
}

std::string StderrTail::text_after_end(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Once the limit passes, the text that has arrived so far is returned, even if the reader has
    // not ended.
    ended_changed_.wait_for(lock, limit, [this] { return ended_; });
    return trimmed(text_);
}

}  // namespace quillmere
