// Threads on Windows: CreateThread with a reserved stack size, names through
// SetThreadDescription where the system has it (Windows 10 1607 and later; looked up at run time,
// since the mingw-w64 headers do not declare it).
#include "vessa/thread.h"

#include <windows.h>

#include <memory>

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
