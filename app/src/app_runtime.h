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

    static AppRuntime create() {
        return {std::make_shared<std::atomic<bool>>(false), std::make_shared<SharedPdfHost>()};
    }
};

}  // namespace quillmere
