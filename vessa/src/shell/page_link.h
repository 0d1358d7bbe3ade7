#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vessa::shell {

// One window's page as the portable shell reaches it: the listeners that the page's current
// document has registered, and the backend's transport that carries events to the page.
// Event-loop thread only.
class PageLink {
  public:
    PageLink();
    virtual ~PageLink() = default;
    PageLink(const PageLink&) = delete;
    PageLink& operator=(const PageLink&) = delete;

    // The label of the window showing the page.
    virtual const std::string& label() const = 0;

    // A number no other link of this process has: lets a queued task find out whether the link
    // it was queued for still exists.
    std::uint64_t serial() const { return serial_; }

    // Registers listener `id` of the current document for `event`.
    void add_listener(double id, const std::string& event);
    void remove_listener(double id);
    // A new document has connected: forgets the listeners of the previous one.
    void reset_listeners();
    bool listens_for(const std::string& event) const;

    // Sends `event` to the page when it has a listener for it; true when it had one.
    // `payload_json` is the payload as JSON text.
    bool deliver(const std::string& event, const std::string& payload_json);

  protected:
    // Carries one event to the page's script, which hands it to its listeners of `event`.
    virtual void send_event_impl(const std::string& event, const std::string& payload_json) = 0;

  private:
    std::uint64_t serial_;
    std::map<double, std::string> listeners_;
};

}  // namespace vessa::shell
