/*
 * Keeps the listeners that a page's current document registered, and forwards an event to the
 * backend only when one of them wants its name.
 */
#include "shell/page_link.h"

#include <algorithm>
#include <atomic>

namespace vessa::shell {
namespace {

// Shared by all links, so each link constructed in the process gets a distinct serial, even across
// threads.
std::atomic<std::uint64_t> next_serial{1};

}  // namespace

PageLink::PageLink() : serial_(next_serial.fetch_add(1)) {}

void PageLink::add_listener(double id, const std::string& event) {
    // Ids are JavaScript numbers; registering an id again replaces its event name.
    listeners_[id] = event;
}

void PageLink::remove_listener(double id) {
    listeners_.erase(id);
}

void PageLink::reset_listeners() {
    listeners_.clear();
}

bool PageLink::listens_for(const std::string& event) const {
    return std::any_of(listeners_.begin(), listeners_.end(),
                       [&](const auto& entry) { return entry.second == event; });
}

bool PageLink::deliver(const std::string& event, const std::string& payload_json) {
    if (!listens_for(event)) {
        return false;
    }
    send_event_impl(event, payload_json);
    return true;
}

}  // namespace vessa::shell
