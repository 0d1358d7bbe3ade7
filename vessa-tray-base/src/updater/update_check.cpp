/*
 * Checks for a newer release and, where this copy may replace itself, downloads and installs it.
 * Check holds one attempt: run() finds the updater service, learns whether installing is possible,
 * checks, downloads, waits for any conversion in progress, clears the way for quitting, then
 * installs. Each outcome is written to the log, shown in a dialog only when the check is
 * interactive, and sent to pages as an updater status event. The start functions run checks on
 * threads the application owns, once or in a loop that ends when stopped.
 */
#include "vessa_tray_base/update_check.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "vessa/message_dialog.h"
#include "vessa/thread.h"
#include "vessa/updater/release.h"
#include "vessa/updater_service.h"
#include "vessa_tray_base/tray_base_state.h"
#include "vessa_tray_base/window.h"

#ifndef VESSA_RELEASE_BUILD
// Without a definition from the build, is_release_build() returns false.
#define VESSA_RELEASE_BUILD 0
#endif

namespace vessa::tray_base {
namespace {

// Context of one check.
class Check {
  public:
    // options_ is kept by reference, so the options must outlive the Check; check_for_updates
    // keeps it a temporary within the call.
    Check(vessa::AppHandle& app, bool interactive, const UpdateCheckOptions& options)
        : app_(app), interactive_(interactive), options_(options), name_(display_name(app)) {}

    void run() {
        const std::string& running = app_.context().version;
        auto service = app_.service_as<vessa::UpdaterService>("updater");
        auto updater = service ? service->updater(app_)
                               : vessa::Result<std::shared_ptr<vessa::Updater>>(
                                     vessa::Err{"the updater service is not available"});
        if (!updater) {
            log("[updater] unavailable: " + updater.error());
            box(" — Check for Updates", "Could not check for updates.\n\n" + updater.error());
            status("error", updater.error());
            return;
        }
        // Whether this copy can replace itself is settled before anything else: a copy that
        // cannot (the package manager updates it) never disturbs the running program.
        std::optional<std::string> cannot_install;
        // Only release builds ask can_install; elsewhere cannot_install stays empty and the
        // release_build test further down ends the run.
        if (options_.release_build) {
            if (auto can = updater.value()->can_install(); !can) {
                cannot_install = can.error();
            }
        }
        // An automatic check of a copy that cannot install stops here, before any status event or
        // network request.
        if (cannot_install && !interactive_) {
            log("[updater] automatic updates are off: " + *cannot_install);
            return;
        }
        if (interactive_) {
            status("checking", nullptr);
        }
        auto checked = updater.value()->check();
        if (!checked) {
            log("[updater] check failed: " + checked.error());
            box(" — Check for Updates", "Could not check for updates.\n\n" + checked.error());
            status("error", checked.error());
            return;
        }
        // An empty value from a successful check means no newer version exists.
        if (!checked.value()) {
            box(" — Up to Date", "You're running the latest version (" + running + ").");
            status("uptodate", running);
            return;
        }
        const vessa::updater::AvailableUpdate& update = *checked.value();
        const std::string version = update.version.to_string();
        const std::string announcement =
            "Version " + version + " is available (you have " + running + ").\n\n";
        if (cannot_install) {
            log("[updater] found " + running + " -> " + version + "; " + *cannot_install);
            box(" — Update Available",
                announcement + "This copy cannot update itself: " + *cannot_install + ".");
            status("available", version);
            return;
        }
        log("[updater] found " + running + " -> " + version + ", downloading…");
        if (!options_.release_build) {
            box(" — Update Available", announcement + "Install a release build to apply updates.");
            status("available", version);
            return;
        }
        // box does nothing when the check is not interactive, so an automatic check reports the
        // find through a status event instead.
        if (interactive_) {
            box(" — Update Available", announcement + "Downloading and installing…");
        } else {
            status("available", version);
        }

        // Downloaded and verified first: that disturbs nothing that runs.
        auto installer = updater.value()->download(update);
        if (!installer) {
            install_failed(installer.error());
            return;
        }
        // A conversion in progress is never stopped for an update: wait until none runs, and let
        // none start until the install is over.
        auto flag = app_.try_state<QuitFlag>();
        auto state = app_.try_state<TrayBaseState>();
        // hold_for_update waits for the running conversion and blocks new ones; false means the
        // quit flag was set or the stop token fired, and the install is dropped.
        if (state && !state->work.hold_for_update(
                         options_.stop, [&flag] { return flag && flag->value.load(); },
                         [this] {
                             log("[updater] waiting for the conversion in progress to finish "
                                 "before installing");
                         })) {
            log("[updater] install abandoned: the program is quitting");
            return;
        }

        // Make way for the installer: Quit's flag, and the application's quit hook (kept).
        if (flag) {
            // Setting the flag makes the rest of the program treat itself as quitting.
            // run_quit_hook with false leaves the hook in its slot, so a later real quit still
            // runs it.
            flag->value = true;
        }
        run_quit_hook(app_, false);
        auto installed = updater.value()->install(update, installer.value());
        if (installed) {
            return;  // the program is ending
        }
        // The install failed and the program keeps running, so the quit flag and the conversion
        // hold are undone before the failure is reported.
        if (flag) {
            flag->value = false;
        }
        if (state) {
            state->work.release_update();
        }
        install_failed(installed.error());
    }

  private:
    void install_failed(const std::string& error) const {
        log("[updater] install failed: " + error);
        box(" — Update Failed", "Could not install the update.\n\n" + error);
        status("error", error);
    }

    static std::string display_name(vessa::AppHandle& app) {
        if (auto state = app.try_state<TrayBaseState>()) {
            return state->app_name;
        }
        return app.context().product_name;
    }

    // A log callback in the options takes the line; otherwise it goes to stderr and is flushed at
    // once.
    void log(const std::string& line) const {
        if (options_.log) {
            options_.log(line + "\n");
            return;
        }
        const std::string text = line + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }

    // Dialogs are titled with the display name followed by the suffix; nothing is shown if no
    // message-box service is registered.
    void box(const std::string& title_suffix, const std::string& text) const {
        if (!interactive_) {
            return;
        }
        if (auto dialogs = app_.service_as<vessa::MessageDialog>("message-box")) {
            dialogs->show_info(app_, name_ + title_suffix, text);
        }
    }

    // detail may be null, as for the "checking" status.
    void status(const char* word, nlohmann::json detail) const {
        app_.emit_event(kUpdaterStatusEvent, {{"status", word}, {"detail", std::move(detail)}});
    }

    vessa::AppHandle& app_;
    const bool interactive_;
    const UpdateCheckOptions& options_;
    const std::string name_;
};

}  // namespace

bool is_release_build() {
    return VESSA_RELEASE_BUILD != 0;
}

void check_for_updates(vessa::AppHandle& app, bool interactive, const UpdateCheckOptions& options) {
    Check(app, interactive, options).run();
}

void run_automatic_update_checks(vessa::AppHandle& app, std::chrono::milliseconds interval,
                                 std::stop_token stop, const UpdateCheckOptions& options) {
    // The copy carries the loop's stop token, so a wait in hold_for_update ends when the loop is
    // stopped.
    UpdateCheckOptions with_stop = options;
    with_stop.stop = stop;
    // Each pass checks first, then sleeps; an early wake from the sleep is ignored because this
    // condition tests the stop token again.
    while (!stop.stop_requested()) {
        check_for_updates(app, false, with_stop);
        (void)vessa::sleep_unless_stopped(interval, stop);
    }
}

// Both threads belong to the application, which stops and joins them before it goes.
void start_update_check(vessa::AppHandle& app, bool interactive) {
    (void)app.spawn_owned("update-check", [&app, interactive](const std::stop_token& stop) {
        // Only the stop token is set here; every other field keeps its default.
        UpdateCheckOptions options;
        options.stop = stop;
        check_for_updates(app, interactive, options);
    });
}

void start_automatic_update_checks(vessa::AppHandle& app) {
    (void)app.spawn_owned("updater", [&app](const std::stop_token& stop) {
        run_automatic_update_checks(app, kUpdateCheckInterval, stop);
    });
}

}  // namespace vessa::tray_base
