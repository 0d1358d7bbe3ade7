#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "vessa/instance_channel.h"

namespace vessa::win32 {

// The single-instance channel of Windows: a named mutex "Local\<identifier>-<SID>.lock" as the
// lock and a named pipe "\\.\pipe\<identifier>-<SID>.instance", served by a thread of its own,
// for the requests.
class InstanceChannel final : public vessa::InstanceChannel {
  public:
    InstanceChannel() = default;
    ~InstanceChannel() override;
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    Result<Done> open(const std::string& identifier) override;
    std::string lock_name() const override { return mutex_name_; }
    Result<bool> try_lock() override;
    bool holds_lock() const override { return locked_; }
    void release() override;
    std::optional<Result<Done>> send(const std::string& line) override;
    Result<Done> listen(RequestSink sink) override;
    void stop_listening() override;

    const std::string& pipe_name() const { return pipe_name_; }

  private:
    void serve(void* first_pipe);

    RequestSink sink_;
    std::string mutex_name_;
    std::string pipe_name_;
    void* mutex_ = nullptr;  // HANDLE, open from `open` to `release`
    bool locked_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> served_{false};  // the server thread has ended
    std::thread server_;
};

}  // namespace vessa::win32
