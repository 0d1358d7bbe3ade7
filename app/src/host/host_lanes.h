#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "host/pdf_host.h"

namespace quillmere {

// The PDF host behind its lock: hold `lock` for a whole request or stop(). A batch takes the lock
// once per file through BatchHostLock, and anyone else through PriorityHostLock, so that a
// preview or the quit hook waits for one file at most, never for a whole batch.
struct SharedPdfHost {
    std::mutex lock;
    PdfHost host;
    // Callers of PriorityHostLock that wait for `lock`; a batch lets them go first.
    std::atomic<int> waiting{0};
    std::mutex turn_lock{};
    std::condition_variable turn{};
};

// Holds `host.lock` for one request that must not queue behind a batch.
class PriorityHostLock {
  public:
    explicit PriorityHostLock(SharedPdfHost& host);
    ~PriorityHostLock();
    PriorityHostLock(const PriorityHostLock&) = delete;
    PriorityHostLock& operator=(const PriorityHostLock&) = delete;

  private:
    SharedPdfHost& host_;
};

// Holds `host.lock` for one file of a batch, once every PriorityHostLock waiting for it has had
// its turn.
class BatchHostLock {
  public:
    explicit BatchHostLock(SharedPdfHost& host);
    ~BatchHostLock();
    BatchHostLock(const BatchHostLock&) = delete;
    BatchHostLock& operator=(const BatchHostLock&) = delete;

  private:
    SharedPdfHost& host_;
};

// The extra PDF hosts that let a batch convert several files at once, one process per lane
// beside the shared host. Each keeps the host rules (one request at a time, the time limits, a
// new process after a death). A batch starts them on demand and stops them when it ends, so an
// idle program keeps only the shared host.
class HostLanes {
  public:
    // `extra`: how many hosts may run beside the shared one; `options` for each of them, with
    // a single-threaded engine.
    explicit HostLanes(std::size_t extra, PdfHostOptions options = {});

    // One extra lane per available core beyond the first, at most three.
    static std::size_t default_extra();

    std::size_t extra() const { return hosts_.size(); }

    // The first `count` extra hosts (at most extra()), their root set to `root`.
    std::vector<std::shared_ptr<SharedPdfHost>> take(std::size_t count,
                                                     const std::filesystem::path& root);

    // Waits for each extra host's current request, then stops it.
    void stop_all();

    // Ends every extra host for good without waiting (PdfHost::shut_down), for a quit that
    // cannot wait for the files in flight.
    void shut_down_all();

  private:
    std::vector<std::shared_ptr<SharedPdfHost>> hosts_;
};

}  // namespace quillmere
