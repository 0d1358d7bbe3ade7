#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "vessa/done.h"
#include "vessa/result.h"
#include "vessa/single_instance.h"

namespace vessa {

// Single instance on Windows without Qt: the instance lock is a named mutex in the session's
// "Local\" namespace, and later launches hand over through a named pipe; both names carry the
// application identifier and the user's SID. The pipe takes local clients only
// (PIPE_REJECT_REMOTE_CLIENTS) and keeps the default access list, which lets only this user
// write to it; a launch hands over only to a pipe served by a process of its own user.
class Win32SingleInstance final : public SingleInstance {
  public:
    explicit Win32SingleInstance(SecondLaunchHandler handler);
    ~Win32SingleInstance() override;
    Win32SingleInstance(const Win32SingleInstance&) = delete;
    Win32SingleInstance& operator=(const Win32SingleInstance&) = delete;

    Result<ServiceStart> start(AppHandle& app) override;
    // Releases the lock; call on the thread that started the service (a mutex is owned by a
    // thread), as the shell does.
    void stop(AppHandle& app) override;
    void stop_listening() override;

    // The names used; empty before `start`.
    std::string mutex_name() const { return mutex_name_; }
    std::string pipe_name() const { return pipe_name_; }

  private:
    Result<Done> listen(AppHandle& app);
    void serve(AppHandle* app, void* first_pipe);

    SecondLaunchHandler handler_;
    std::string mutex_name_;
    std::string pipe_name_;
    void* mutex_ = nullptr;  // HANDLE, owned while the lock is held
    std::atomic<bool> stopping_{false};
    std::atomic<bool> served_{false};  // the server thread has ended
    std::thread server_;
};

}  // namespace vessa
