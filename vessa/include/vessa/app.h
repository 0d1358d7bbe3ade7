#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vessa/app_handle.h"
#include "vessa/command_handler.h"
#include "vessa/context.h"
#include "vessa/done.h"
#include "vessa/invoke.h"
#include "vessa/result.h"
#include "vessa/service.h"
#include "vessa/state.h"
#include "vessa/window.h"

namespace vessa {

// Called once on the event-loop thread after the services have started and the windows exist
// (hidden unless configured visible), before the event loop runs. An error ends the application.
using SetupHook = std::function<Result<Done>(AppHandle& app)>;

// Every event of every window, on the event-loop thread.
using WindowEventHook = std::function<void(AppHandle& app, Window& window, WindowEvent& event)>;

// Every finished page load, on the event-loop thread.
using PageLoadHook =
    std::function<void(AppHandle& app, Window& window, const PageLoadEvent& event)>;

// Collects what the application is made of. Plain data: nothing runs until `App::build`.
class Builder {
  public:
    // Services start in the order they were added.
    Builder& service(std::shared_ptr<Service> service);

    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        state_->manage<T>(std::move(value));
        return *this;
    }

    Builder& invoke_handler(CommandHandler handler);
    Builder& setup(SetupHook hook);
    // Hooks of the two kinds below are called in the order they were added.
    Builder& on_window_event(WindowEventHook hook);
    Builder& on_page_load(PageLoadHook hook);
    // Called instead of aborting when the platform reports a fatal error while the application
    // is being built (for example an unreachable display); the process then ends with status 101.
    Builder& on_fatal_start_error(std::function<void(const std::string& message)> report);

    const std::vector<std::shared_ptr<Service>>& services() const { return services_; }
    const std::shared_ptr<StateRegistry>& state() const { return state_; }
    const CommandHandler& command_handler() const { return command_handler_; }
    const SetupHook& setup_hook() const { return setup_; }
    const std::vector<WindowEventHook>& window_event_hooks() const { return window_hooks_; }
    const std::vector<PageLoadHook>& page_load_hooks() const { return page_hooks_; }
    const std::function<void(const std::string&)>& fatal_start_error() const {
        return fatal_report_;
    }

  private:
    std::vector<std::shared_ptr<Service>> services_;
    std::shared_ptr<StateRegistry> state_ = std::make_shared<StateRegistry>();
    CommandHandler command_handler_;
    SetupHook setup_;
    std::vector<WindowEventHook> window_hooks_;
    std::vector<PageLoadHook> page_hooks_;
    std::function<void(const std::string&)> fatal_report_;
};

// A built application, ready to run. Only one may exist per process; it must be built, run and
// destroyed on the same thread, which becomes the event-loop thread.
class App {
  public:
    virtual ~App() = default;

    // Builds the application with the backend linked into the program: checks that a display is
    // reachable, creates the event loop and the page server. `argc` and `argv` must outlive the
    // App. Fails with a description when the platform cannot be used.
    static Result<std::unique_ptr<App>> build(Builder builder, Context context, int& argc,
                                              char** argv);

    // Starts the services, creates the configured windows, calls the setup hook and runs the event
    // loop. Returns the exit code given to `AppHandle::exit` (0 when the last window is gone), or
    // an error when a service or the setup hook failed; no window stays visible then.
    virtual Result<int> run() = 0;

    virtual AppHandle& handle() = 0;
};

}  // namespace vessa
