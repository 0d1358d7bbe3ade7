// Threads on Windows: CreateThread with a reserved stack size, names through
// SetThreadDescription where the system has it (Windows 10 1607 and later; looked up at run time,
// since the mingw-w64 headers do not declare it).
#include "vessa/thread.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "win32_text.h"

namespace vessa {
namespace {

struct ThreadTask {
    const std::function<void()>* task;
    std::string name;
};

DWORD WINAPI thread_main(void* arg) {
    auto* job = static_cast<ThreadTask*>(arg);
    set_current_thread_name(job->name);
    (*job->task)();
    return 0;
}

struct DetachedTask {
    std::function<void()> task;
    std::string name;
};

DWORD WINAPI detached_main(void* arg) {
    std::unique_ptr<DetachedTask> job(static_cast<DetachedTask*>(arg));
    set_current_thread_name(job->name);
    job->task();
    return 0;
}

}  // namespace

// WORKAROUND: a wait on a stop token registers a stop callback, and the Windows build's libstdc++
// (GCC 12 mingw-w64, atomic waits without a futex) can miss the wake-up when that callback is
// removed while it still runs on the stopping thread, so the thread never ends and the program
// hangs in its shutdown. This looks at the token between short sleeps instead. It can go with a
// toolchain whose ThreadGroup test passes a few hundred repeats under Wine with the wait form.
bool sleep_unless_stopped(std::chrono::milliseconds delay, const std::stop_token& stop) {
    constexpr std::chrono::milliseconds kStep{100};  // a quit waits at most this long
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!stop.stop_requested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            return true;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kStep, until - now));
    }
    return false;
}

void set_current_thread_name(const std::string& name) {
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description =
        reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void (*)()>(
            ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description != nullptr) {
        set_description(::GetCurrentThread(), win32::widen(name).c_str());
    }
}

Result<Done> run_on_thread_with_stack(const std::string& name, std::size_t stack_size,
                                      const std::function<void()>& task) {
    ThreadTask job{&task, name};
    const HANDLE thread = ::CreateThread(nullptr, stack_size, thread_main, &job,
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        return Err{"unable to create thread"};
    }
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    return Done{};
}

Result<Done> spawn_detached(const std::string& name, std::function<void()> task) {
    auto job = std::make_unique<DetachedTask>(DetachedTask{std::move(task), name});
    const HANDLE thread = ::CreateThread(nullptr, 0, detached_main, job.get(), 0, nullptr);
    if (thread == nullptr) {
        return Err{"unable to create thread " + name};
    }
    (void)job.release();  // owned by the thread now
    ::CloseHandle(thread);
    return Done{};
}

}  // namespace vessa
