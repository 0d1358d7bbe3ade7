#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "vessa/service.h"

namespace vessa {

class AppHandle;

// The message-box service, registered as "message-box": system message boxes that belong to no
// window. It offers no shell operations to the page.
class MessageDialog : public Service {
  public:
    std::string_view name() const override { return "message-box"; }

    // Shows a message box with an information icon, `title`, `text` and one OK button on the
    // event-loop thread and returns at once, without waiting for the user to close it. Any
    // thread. Dropped when the event loop has ended.
    virtual void show_info(AppHandle& app, const std::string& title, const std::string& text) = 0;
};

// The message boxes of the platform backend linked into the program.
std::shared_ptr<MessageDialog> make_message_dialog();

}  // namespace vessa
