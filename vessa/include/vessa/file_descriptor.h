#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "vessa/done.h"
#include "vessa/result.h"

namespace vessa {

// Closes a file descriptor (a C runtime descriptor on Windows). Returns 0, or -1 with errno set;
// the descriptor is gone either way.
int close_fd(int fd);

// Owns one file descriptor and closes it when destroyed.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            close_fd(fd_);
        }
        fd_ = fd;
    }
    // Closes now and reports the outcome as close_fd does (a deferred write error can surface
    // here).
    int close() { return close_fd(std::exchange(fd_, -1)); }

  private:
    int fd_ = -1;
};

// Writes all of `data`, writing again after an interruption by a signal. Fails with the system's
// error text; errno then still holds the error. On POSIX a reader that has gone raises SIGPIPE
// as a plain write does (write_to_pipe in process.h blocks it).
Result<Done> write_all(int fd, std::string_view data);

// Reads what is there, up to `size` bytes, reading again after an interruption by a signal:
// the count read (0 at the end of the input), or -1 with errno set.
long long read_some(int fd, char* buffer, std::size_t size);

// Writes what the descriptor takes now, up to `size` bytes, writing again after an interruption
// by a signal: the count written, or -1 with errno set. Safe in a signal handler.
long long write_some(int fd, const char* data, std::size_t size);

// Writes `text` to standard error with one system call and no allocation, ignoring failure: safe
// in a signal handler and while the program ends.
void write_to_stderr_now(std::string_view text);

}  // namespace vessa
