#pragma once

#include <QString>

#include "vessa/invoke.h"

namespace vessa::qt {

class ShellWindow;
class PageBridge;

// What a window reports to the application that owns it. Event-loop thread only.
class WindowHost {
  public:
    virtual ~WindowHost() = default;

    // The user or a page asked to close `window`; returns true when a hook prevented it.
    virtual bool close_requested(ShellWindow& window) = 0;
    virtual void focus_changed(ShellWindow& window, bool focused) = 0;
    // `window` is going away; it is still valid during the call.
    virtual void destroyed(ShellWindow& window) = 0;
    virtual void page_loaded(ShellWindow& window, const QString& url, bool ok) = 0;
    // A command call of the window's page.
    virtual void page_call(ShellWindow& window, PageBridge& bridge, Invoke call,
                           const Responder& reply) = 0;
};

}  // namespace vessa::qt
