#pragma once

// The recording application fake as a batch sees it: no event loop, a documents folder the test
// sets, a recording opener, and events read from any thread.
#include <string>
#include <vector>

#include "fake_app.h"
#include "fake_services.h"
#include "test_files.h"

namespace quillmere::testing {

class RecordingApp final : public FakeApp {
  public:
    RecordingApp() {
        event_loop_open = false;
        main_thread = false;
        add_service(opener);
    }

    // The events emitted so far, in emission order (from any thread).
    std::vector<Event> events() { return recorded_events(); }

    // True once a "pdf:progress" event with this status and index has been emitted.
    bool saw(const std::string& status, std::size_t index) {
        for (const auto& [name, payload] : events()) {
            if (name == "pdf:progress" && payload.at("status") == status &&
                payload.at("index") == index) {
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
};

}  // namespace quillmere::testing
