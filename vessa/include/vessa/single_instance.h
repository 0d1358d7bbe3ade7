#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/result.h"
#include "vessa/service.h"

namespace vessa {

class AppHandle;

// A later launch of the program, as the running instance receives it.
struct SecondLaunch {
    std::vector<std::string> args;  // its process arguments, the program name first
    std::string working_folder;
};

// Called on the event-loop thread of the running instance for every later launch.
using SecondLaunchHandler = std::function<void(AppHandle& app, const SecondLaunch& launch)>;

// The single-instance service, registered as "single-instance": one running instance per
// application identifier and user. Its start decides: the first process becomes the running
// instance and listens; a later one hands its arguments and working folder over to it and asks
// the shell to end at once with status 0, before any window or tray icon exists. Only processes
// of the same user are listened to or handed over to.
//
// The running instance holds its instance lock until `stop` or until the process ends, whichever
// comes first; a launch that finds the lock held but nobody listening (an instance that is
// quitting) waits for the lock and then becomes the running instance itself.
class SingleInstance : public Service {
  public:
    std::string_view name() const override { return "single-instance"; }

    // Stops taking later launches but keeps the instance lock: for a program that is quitting
    // and still has work to finish. Event-loop thread. Idempotent.
    virtual void stop_listening() {}
};

// The single-instance service of the platform backend linked into the program.
std::shared_ptr<SingleInstance> make_single_instance(SecondLaunchHandler handler);

// Hands `args` (the program name first) over to the running instance of `identifier`, as a later
// launch does, without ever becoming the running instance: true when an instance took them,
// false when none runs. Waits up to a few seconds for an instance that holds the lock but does
// not listen (still starting, or quitting). Fails when the channel cannot be reached.
Result<bool> hand_over_to_running_instance(const std::string& identifier,
                                           const std::vector<std::string>& args);

}  // namespace vessa
