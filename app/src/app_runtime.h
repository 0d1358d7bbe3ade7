#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "host/pdf_host.h"

namespace quillmere {

// The PDF host behind its lock: hold `lock` for a whole request or stop().
struct SharedPdfHost {
    std::mutex lock;
    PdfHost host;
};

// The application's managed state, shared with the commands.
struct AppRuntime {
    std::shared_ptr<std::atomic<bool>> cancel;  // cancellation request of a batch
    std::shared_ptr<SharedPdfHost> host;

    // Ends every PDF host for good, from any thread and without waiting for the host lock: a
    // request in progress fails at once and no host starts again. For a quit that cannot wait
    // for the file in flight.
    void stop_all_hosts() const {
        if (host) {
            host->host.shut_down();
        }
    }

    static AppRuntime create() {
        return {std::make_shared<std::atomic<bool>>(false), std::make_shared<SharedPdfHost>()};
    }
};

}  // namespace quillmere
