/*
 * Closes owned Win32 handles once and writes whole buffers to a handle. nullptr means no handle,
 * and INVALID_HANDLE_VALUE is folded into it.
 */
#include <windows.h>

#include <algorithm>
#include <utility>

#include "vessa/win32_handle.h"

namespace vessa::win32 {

UniqueHandle::UniqueHandle(void* h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}

UniqueHandle::~UniqueHandle() {
    if (h_ != nullptr) {
        ::CloseHandle(h_);
    }
}

bool UniqueHandle::close() {
    return h_ != nullptr && ::CloseHandle(std::exchange(h_, nullptr)) != 0;
}

bool write_all(void* handle, std::string_view data) {
    while (!data.empty()) {
        DWORD written = 0;
        // Each WriteFile gets at most 1 MiB (1 << 20 bytes); whatever a short write leaves goes to
        // the next pass.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 20));
        if (!::WriteFile(handle, data.data(), chunk, &written, nullptr)) {
            return false;
        }
        data.remove_prefix(written);
    }
    return true;
}

}  // namespace vessa::win32
