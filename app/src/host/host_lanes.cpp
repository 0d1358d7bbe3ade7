#include "host/host_lanes.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace quillmere {

PriorityHostLock::PriorityHostLock(SharedPdfHost& host) : host_(host) {
    host_.waiting.fetch_add(1);
    host_.lock.lock();
    host_.waiting.fetch_sub(1);
}

PriorityHostLock::~PriorityHostLock() {
    host_.lock.unlock();
    // Under turn_lock, so that a batch that has just found `waiting` non-zero is already
    // waiting for this notification.
    { std::lock_guard turn(host_.turn_lock); }
    host_.turn.notify_all();
}

BatchHostLock::BatchHostLock(SharedPdfHost& host) : host_(host) {
    {
        std::unique_lock turn(host_.turn_lock);
        host_.turn.wait(turn, [this] { return host_.waiting.load() == 0; });
    }
    host_.lock.lock();
}

BatchHostLock::~BatchHostLock() {
    host_.lock.unlock();
}

HostLanes::HostLanes(std::size_t extra, PdfHostOptions options) {
    // Lanes run beside one another, one per core.
    options.single_threaded_engine = true;
    hosts_.reserve(extra);
    for (std::size_t i = 0; i < extra; ++i) {
        hosts_.push_back(std::shared_ptr<SharedPdfHost>(new SharedPdfHost{{}, PdfHost(options)}));
    }
}

std::size_t HostLanes::default_extra() {
    // Each lane is a single-threaded extraction, so one per core; more than four processes of
    // pdf.js cost memory without much gain.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min<std::size_t>(cores, 4) - 1;
}

std::vector<std::shared_ptr<SharedPdfHost>> HostLanes::take(std::size_t count,
                                                            const std::filesystem::path& root) {
    std::vector<std::shared_ptr<SharedPdfHost>> taken(
        hosts_.begin(), hosts_.begin() + static_cast<std::ptrdiff_t>(std::min(count, extra())));
    for (const auto& lane : taken) {
        PriorityHostLock lock(*lane);
        lane->host.set_root(root);
    }
    return taken;
}

void HostLanes::stop_all() {
    for (const auto& lane : hosts_) {
        PriorityHostLock lock(*lane);
        lane->host.stop();
    }
}

void HostLanes::shut_down_all() {
    for (const auto& host : hosts_) {
        host->host.shut_down();
    }
}

}  // namespace quillmere
