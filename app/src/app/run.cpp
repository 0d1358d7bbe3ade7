#include "app/run.h"

#include <quillmere_context.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_table.h"
#include "app/open_files.h"
#include "app/serial_worker.h"
#include "app/setup.h"
#include "app_runtime.h"
#include "commands/app_settings.h"
#include "vessa/app.h"
#include "vessa/file_dialog.h"
#include "vessa/single_instance.h"
#include "vessa/thread.h"
#include "vessa_tray_base/plugins.h"
#include "vessa_tray_base/window.h"

namespace quillmere {
namespace {

constexpr int kStartFailure = 101;
// WORKAROUND: the build-time context is made on a thread of its own with this stack (a Linux main
// thread's usual size) so that making it never meets a smaller default stack (1 MiB for a Windows
// thread) should the generated context grow large. Making today's context takes under 8 KiB of
// stack (measured on Linux with the 19 page files), so the thread can go, and the context be
// made on the calling thread, once a start-up check on each platform's build shows the same.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

void report_start_failure(const std::string& message) {
    std::fprintf(stderr, "error while running quillmere: %s\n", message.c_str());
    std::fflush(stderr);
}

}  // namespace

int run(int argc, char** argv) {
    // 1, 2: the PDF host client (no process until the first request) and the cancel flag.
    const AppRuntime runtime = AppRuntime::create();
    std::shared_ptr<std::atomic<bool>> cancel = runtime.cancel;

    // 3: the builder.
    vessa::Builder builder;

    // 4: the tray base's services (opener, single instance, start at login) and its page-load
    // hook, which shows the main window once its page has loaded.
    vessa::tray_base::install_plugins(builder);

    // 5: the file dialogs.
    builder.service(vessa::make_file_dialog());

    // 6: managed state.
    builder.manage(std::make_shared<AppRuntime>(runtime));

    // 7: the command dispatcher, with the workers that keep batches, previews and requests to
    // the desktop off the event loop.
    const CommandWorkers workers = CommandWorkers::start();
    builder.invoke_handler(make_command_handler(workers));

    // 8: the setup hook. PDFs and folders named on the command line go to the queue once the
    // window is set up, and so do those of a later launch, which hands them over to this one.
    // Read off the event loop: a folder may be slow to list.
    std::shared_ptr<SerialWorker> desktop = workers.desktop;
    auto deferred = std::make_shared<DeferredStartup>();
    builder.setup([runtime, desktop, deferred](vessa::AppHandle& app) {
        auto done = setup_app(app, runtime);
        if (done) {
            deferred->arm(app);
            std::error_code ec;
            std::filesystem::path here = std::filesystem::current_path(ec);
            // A pointer, not a reference capture: the task outlives this call. The workers stop
            // before the application goes.
            desktop->post([handle = &app, here = std::move(here)] {
                open_from_command_line(*handle, handle->args(), here);
            });
        }
        return done;
    });
    builder.manage(
        std::make_shared<vessa::tray_base::SecondLaunchHook>(vessa::tray_base::SecondLaunchHook{
            [desktop](vessa::AppHandle& app, const vessa::SecondLaunch& launch) {
                desktop->post([handle = &app, launch] {
                    open_from_command_line(*handle, launch.args, launch.working_folder);
                });
            }}));

    // The tray icon and start at login once the page has loaded (after the tray base's own
    // page-load hook, which shows the window).
    builder.on_page_load([deferred](vessa::AppHandle& app, vessa::Window& /*window*/,
                                    const vessa::PageLoadEvent& /*event*/) { deferred->run(app); });

    // 9: window events go to the tray base: closing the main window hides it.
    builder.on_window_event(vessa::tray_base::on_window_event);
    builder.on_fatal_start_error(report_start_failure);

    // 10: the build-time context, built on a thread with a large stack (see kContextStack).
    std::optional<vessa::Context> context;
    bool failed = false;
    auto made = vessa::run_on_thread_with_stack("generated vessa context creation", kContextStack,
                                                [&context, &failed] {
                                                    try {
                                                        context = quillmere_context();
                                                    } catch (...) {
                                                        failed = true;
                                                    }
                                                });
    if (!made) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        return kStartFailure;
    }
    if (failed || !context) {
        std::fputs("the generated Vessa `Context` panicked during creation\n", stderr);
        return kStartFailure;
    }

    // 11: build and run.
    auto app = vessa::App::build(std::move(builder), std::move(*context), argc, argv);
    if (!app) {
        report_start_failure(app.error());
        return kStartFailure;
    }
    auto code = app.value()->run();
    // The event loop has ended (Quit, once the quit hook is done or its grace period is over):
    // the file in flight is abandoned rather than waited for, so the process ends now. The
    // workers go before the application their tasks refer to, and the application (with the
    // single-instance lock) goes last.
    cancel->store(true);
    runtime.stop_all_hosts();
    workers.stop();
    app.value().reset();
    if (!code) {
        report_start_failure(code.error());
        return kStartFailure;
    }
    return code.value();
}

int quit_running_instance(const char* program) {
    const std::vector<std::string> args = {program, vessa::tray_base::kQuitArg};
    auto handed = vessa::hand_over_to_running_instance(std::string(quillmere_identifier()), args);
    if (!handed) {
        std::fprintf(stderr, "quillmere: %s\n", handed.error().c_str());
        return 1;
    }
    if (!handed.value()) {
        std::fputs("quillmere: Quillmere is not running.\n", stderr);
        return 1;
    }
    return 0;
}

}  // namespace quillmere
