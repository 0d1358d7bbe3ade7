// The console on Windows: its mode and width, and Ctrl-C and the other console control events.
#include "vessa/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vessa {
namespace {

HANDLE handle_of(StandardStream stream) {
    return ::GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

bool is_terminal(StandardStream stream) {
    DWORD mode = 0;
    return ::GetConsoleMode(handle_of(stream), &mode) != 0;
}

int terminal_columns(StandardStream stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(handle_of(stream), &info)) {
        return 80;
    }
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 1 ? columns : 80;
}

bool enable_escape_sequences(StandardStream stream) {
    const HANDLE console = handle_of(stream);
    DWORD mode = 0;
    if (!::GetConsoleMode(console, &mode)) {
        return false;
    }
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

namespace {

struct Callbacks {
    std::function<void()> on_interrupt;
    std::function<void()> on_end;
};

std::atomic<Callbacks*> active_watch{nullptr};

// The system runs the control handler on a thread of its own for each event.
BOOL WINAPI on_control(DWORD event) {
    Callbacks* watch = active_watch.load();
    if (watch == nullptr) {
        return FALSE;
    }
    if (event == CTRL_C_EVENT) {
        watch->on_interrupt();
        return TRUE;
    }
    watch->on_end();
    // The default handler ends the process, as it would have without the watch.
    return FALSE;
}

}  // namespace

struct StopWatch::Impl {
    Callbacks callbacks;
};

StopWatch::StopWatch(std::function<void()> on_interrupt, std::function<void()> on_end)
    : impl_(std::make_unique<Impl>()) {
    impl_->callbacks.on_interrupt = std::move(on_interrupt);
    impl_->callbacks.on_end = std::move(on_end);
    active_watch.store(&impl_->callbacks);
    ::SetConsoleCtrlHandler(on_control, TRUE);
}

StopWatch::~StopWatch() {
    ::SetConsoleCtrlHandler(on_control, FALSE);
    active_watch.store(nullptr);
}

}  // namespace vessa

namespace vessa {
namespace {

bool usable(DWORD which) {
    HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Points the C runtime's descriptor of `stream` and the process's standard handle at the
// console. (freopen("CONOUT$") is not used: some C runtimes, Wine's among them, refuse it.)
void reopen(FILE* stream, int fallback_fd, int flags, DWORD which) {
    HANDLE console = ::CreateFileW(which == STD_INPUT_HANDLE ? L"CONIN$" : L"CONOUT$",
                                   GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        return;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(console), flags);
    if (fd < 0) {
        ::CloseHandle(console);
        return;
    }
    const int target = ::_fileno(stream) >= 0 ? ::_fileno(stream) : fallback_fd;
    if (::_dup2(fd, target) == 0) {
        ::SetStdHandle(which, reinterpret_cast<HANDLE>(::_get_osfhandle(target)));
        std::clearerr(stream);
    }
    ::_close(fd);
}

}  // namespace

void attach_parent_console() {
    const bool in = usable(STD_INPUT_HANDLE);
    const bool out = usable(STD_OUTPUT_HANDLE);
    const bool err = usable(STD_ERROR_HANDLE);
    if (in && out && err) {
        return;
    }
    // ERROR_ACCESS_DENIED: this process has a console already (one inherited, as Wine gives
    // them): its streams go there as well.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::GetLastError() != ERROR_ACCESS_DENIED) {
        return;
    }
    if (!in) {
        reopen(stdin, 0, _O_RDONLY | _O_TEXT, STD_INPUT_HANDLE);
    }
    if (!out) {
        reopen(stdout, 1, _O_WRONLY | _O_TEXT, STD_OUTPUT_HANDLE);
    }
    if (!err) {
        reopen(stderr, 2, _O_WRONLY | _O_TEXT, STD_ERROR_HANDLE);
    }
}

struct EchoOff::Impl {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD saved = 0;
    bool on = false;
};

EchoOff::EchoOff(int fd, std::string_view /*prompt*/) : impl_(std::make_unique<Impl>()) {
    impl_->handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (impl_->handle != INVALID_HANDLE_VALUE &&
        ::GetConsoleMode(impl_->handle, &impl_->saved) != 0) {
        impl_->on = ::SetConsoleMode(impl_->handle,
                                     impl_->saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
    }
}

EchoOff::~EchoOff() {
    if (impl_->on) {
        ::SetConsoleMode(impl_->handle, impl_->saved);
    }
}

}  // namespace vessa
