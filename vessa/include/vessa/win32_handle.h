#pragma once

#include <string_view>

namespace vessa::win32 {

// Windows builds only. Owns one Windows handle (a HANDLE is a void*) and closes it when
// destroyed; INVALID_HANDLE_VALUE (what failed file calls give) is kept as no handle, so one
// test of the handle covers both kinds of failure.
class UniqueHandle {
  public:
    explicit UniqueHandle(void* h = nullptr);
    ~UniqueHandle();
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    void* get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    // Closes now: false when the system reports a failure (a deferred write error can surface
    // here). The handle is gone either way.
    bool close();

  private:
    void* h_;
};

// Writes all of `data` to a file or pipe handle (WriteFile, in chunks of at most 1 MiB). False
// on failure, with GetLastError() saying why.
bool write_all(void* handle, std::string_view data);

}  // namespace vessa::win32
