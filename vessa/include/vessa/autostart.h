#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/done.h"
#include "vessa/result.h"
#include "vessa/service.h"

namespace vessa {

// The start-at-login service, registered as "autostart": the per-user entry that starts the
// program when the user logs in. Usable once started; may be called from any thread. It also
// answers the shell operations "autostart:enable", "autostart:disable" and "autostart:is-enabled".
class Autostart : public Service {
  public:
    std::string_view name() const override { return "autostart"; }

    // Registers the program (with the service's launch arguments); replaces an older entry.
    virtual Result<Done> enable() = 0;
    // Removes the entry; an absent entry is not an error.
    virtual Result<Done> disable() = 0;
    virtual bool is_enabled() = 0;

  protected:
    // Answers "autostart:enable", "autostart:disable" and "autostart:is-enabled" through the
    // methods above; false for any other command.
    bool answer_autostart_call(const Invoke& call, const Responder& reply);
};

// The start-at-login service of the platform backend linked into the program; the login entry
// starts the running executable with `args` (none: no arguments).
std::shared_ptr<Autostart> make_autostart(std::vector<std::string> args);

}  // namespace vessa
