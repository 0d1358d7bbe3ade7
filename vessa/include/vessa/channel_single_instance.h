#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "vessa/done.h"
#include "vessa/instance_channel.h"
#include "vessa/result.h"
#include "vessa/single_instance.h"

namespace vessa {

// The single-instance service over a platform's InstanceChannel. Its start takes the lock and
// listens, or hands the launch over ({"args": [...], "cwd": "..."} on one line) to the instance
// holding the lock; while the holder does not listen (it is quitting, or still starting) it tries
// again until the lock comes free or `lock_wait` has passed. Later launches reach the handler on
// the event-loop thread.
class ChannelSingleInstance : public SingleInstance {
  public:
    // One that is quitting ends within a few seconds of its Quit.
    static constexpr std::chrono::milliseconds kLockWait{20000};

    ChannelSingleInstance(std::unique_ptr<InstanceChannel> channel, SecondLaunchHandler handler,
                          std::chrono::milliseconds lock_wait = kLockWait);
    ~ChannelSingleInstance() override;
    ChannelSingleInstance(const ChannelSingleInstance&) = delete;
    ChannelSingleInstance& operator=(const ChannelSingleInstance&) = delete;

    Result<ServiceStart> start(AppHandle& app) override;
    // Releases the lock; on the thread that started the service, as the shell does.
    void stop(AppHandle& app) override;
    void stop_listening() override;

  protected:
    InstanceChannel& channel() { return *channel_; }
    const InstanceChannel& channel() const { return *channel_; }

  private:
    Result<Done> listen(AppHandle& app);
    std::optional<Result<ServiceStart>> hand_over(AppHandle& app);

    std::unique_ptr<InstanceChannel> channel_;
    SecondLaunchHandler handler_;
    std::chrono::milliseconds lock_wait_;
};

}  // namespace vessa
