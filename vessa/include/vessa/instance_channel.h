#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vessa/done.h"
#include "vessa/result.h"

namespace vessa {

// The platform part of the single-instance service: an instance lock per application identifier
// and user, and a local channel on which the running instance takes one request line from each
// later launch. The loop that decides between holding the lock and handing over is portable
// (ChannelSingleInstance); each platform implements this. Only processes of the same user may
// reach the listener or be sent to. Unless a method says otherwise, call it on the thread that
// started the service.
class InstanceChannel {
  public:
    // Receives one request line (without its "\n") on any thread; returns false when the line is
    // not a request, and the channel then sends no answer.
    using RequestSink = std::function<bool(const std::string& line)>;

    virtual ~InstanceChannel() = default;

    // Prepares the lock and the channel for `identifier`. Fails when the platform cannot (no
    // private folder, no user identity, …); the text names the cause.
    virtual Result<Done> open(const std::string& identifier) = 0;
    // The lock's name, for messages: a path or a kernel object name. Empty before `open`.
    virtual std::string lock_name() const = 0;

    // Takes the instance lock if it is free, without waiting: true when this process now holds
    // it, false when another process does. Fails on any other error.
    virtual Result<bool> try_lock() = 0;
    virtual bool holds_lock() const = 0;
    // Lets go of the lock (if held) and closes what `open` prepared. Idempotent.
    virtual void release() = 0;

    // Sends `line` plus "\n" to the instance listening now and waits a bounded time for its
    // answer line. Nothing when nobody listens; an error when the listener runs as another user.
    virtual std::optional<Result<Done>> send(const std::string& line) = 0;

    // Starts taking requests: each complete line goes to `sink`, and the channel answers "ok\n"
    // when the sink accepts it. Only the holder of the lock listens. Idempotent.
    virtual Result<Done> listen(RequestSink sink) = 0;
    // Stops taking requests (the lock stays held). Idempotent.
    virtual void stop_listening() = 0;

    // True when a listener might run without holding the lock (an earlier release of the program
    // took the lock only while it started): a launch that gets the lock tries to hand over first.
    virtual bool listener_may_lack_lock() const { return false; }
};

// The instance channel of the platform backend linked into the program.
std::unique_ptr<InstanceChannel> make_instance_channel();

}  // namespace vessa
