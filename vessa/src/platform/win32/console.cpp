// The console on Windows: its mode and width, and Ctrl-C and the other console control events.
#include "vessa/console.h"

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

// Points the C runtime's stream and the process's standard handle at the console device.
void reopen(FILE* stream, const char* device, const char* mode, DWORD which) {
    if (std::freopen(device, mode, stream) == nullptr) {
        return;
    }
    const intptr_t handle = ::_get_osfhandle(::_fileno(stream));
    if (handle != -1) {
        ::SetStdHandle(which, reinterpret_cast<HANDLE>(handle));
    }
}

}  // namespace

void attach_parent_console() {
    const bool in = usable(STD_INPUT_HANDLE);
    const bool out = usable(STD_OUTPUT_HANDLE);
    const bool err = usable(STD_ERROR_HANDLE);
    if ((in && out && err) || !::AttachConsole(ATTACH_PARENT_PROCESS)) {
        return;
    }
    if (!in) {
        reopen(stdin, "CONIN$", "r", STD_INPUT_HANDLE);
    }
    if (!out) {
        reopen(stdout, "CONOUT$", "w", STD_OUTPUT_HANDLE);
    }
    if (!err) {
        reopen(stderr, "CONOUT$", "w", STD_ERROR_HANDLE);
    }
}

}  // namespace vessa
