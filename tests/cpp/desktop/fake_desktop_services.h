#pragma once

// The recording application fake as the desktop commands see it: the application's version in
// its context, and events read from any thread.
#include <vector>

#include "fake_app.h"
#include "fake_services.h"

namespace quillmere::testing {

class DesktopApp final : public FakeApp {
  public:
    DesktopApp() { mutable_context().version = "1.0.20"; }

    // The events emitted so far, in emission order (from any thread).
    std::vector<Event> events() { return recorded_events(); }
};

}  // namespace quillmere::testing
