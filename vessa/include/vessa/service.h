#pragma once

#include <string_view>

#include "vessa/invoke.h"
#include "vessa/result.h"

namespace vessa {

class AppHandle;

// How a service's start went: go on with the next service, or end the process now with `code`
// before any window exists (a second instance that handed over to the first one).
struct ServiceStart {
    bool exit_now = false;
    int exit_code = 0;
};

// A platform service registered on the builder (opener, single instance, start at login,
// updater, file dialogs, …). Services are started in registration order on the event-loop thread,
// before any window is created, and stopped in reverse order when the event loop has ended.
class Service {
  public:
    virtual ~Service() = default;

    // A short unique name, e.g. "opener"; also the group of the shell operations it answers.
    virtual std::string_view name() const = 0;

    // Starts the service. An error ends the application's start with that text.
    virtual Result<ServiceStart> start(AppHandle& app) = 0;

    // Called once after the event loop has ended. Must not fail.
    virtual void stop(AppHandle& /*app*/) {}

    // Answers a shell operation "<name>:<operation>" that the permission set has already allowed.
    // Returns false when the service has no such operation (the call is then "not found").
    virtual bool invoke(AppHandle& /*app*/, const Invoke& /*call*/, const Responder& /*reply*/) {
        return false;
    }
};

}  // namespace vessa
