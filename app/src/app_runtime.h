#pragma once

#include <atomic>
#include <memory>

#include "commands/password_prompts.h"
#include "host/host_lanes.h"

namespace quillmere {

// The application's managed state, shared with the commands.
struct AppRuntime {
    std::shared_ptr<std::atomic<bool>> cancel;  // cancellation request of a batch
    std::shared_ptr<SharedPdfHost> host;        // previews, and a batch's first lane
    std::shared_ptr<HostLanes> lanes{};         // a batch's other lanes; none: one lane
    // The window's questions for the passwords of locked PDFs in a batch.
    std::shared_ptr<PasswordPrompts> passwords = std::make_shared<PasswordPrompts>();

    // Ends every PDF host for good, from any thread and without waiting for the host lock: a
    // request in progress fails at once and no host starts again. For a quit that cannot wait
    // for the file in flight.
    void stop_all_hosts() const {
        if (host) {
            host->host.shut_down();
        }
        if (lanes) {
            lanes->shut_down_all();
        }
    }

    static AppRuntime create() {
        return {std::make_shared<std::atomic<bool>>(false), std::make_shared<SharedPdfHost>(),
                std::make_shared<HostLanes>(HostLanes::default_extra())};
    }
};

}  // namespace quillmere
