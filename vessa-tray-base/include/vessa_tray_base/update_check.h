#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "vessa/app_handle.h"

// The update routine of a tray tool: when to look for a release, what the user is told, and how
// the program makes way for the installer. The shell's updater service ("updater") does the
// requests, the signature check and the install; message boxes go through the "message-box"
// service; outcomes are broadcast as "updater:status".
namespace vessa::tray_base {

// The event that carries each outcome: {"status": "checking" | "uptodate" | "available" |
// "error", "detail": text or null}.
inline constexpr const char* kUpdaterStatusEvent = "updater:status";

// The time between two automatic checks.
inline constexpr std::chrono::seconds kUpdateCheckInterval{86400};

// True in a release build (CMake option QUILLMERE_RELEASE_BUILD): only a release build installs
// updates; a development build announces them.
bool is_release_build();

struct UpdateCheckOptions {
    bool release_build = is_release_build();
    // Where the "[updater] " lines go (each line with its line break); standard error by default.
    std::function<void(const std::string& line)> log;
    // Asked to stop while it waits for work to finish: the update is then not installed.
    std::stop_token stop;
};

// One check, on the calling thread (never the event-loop thread): obtain the updater and, in a
// release build, first decide whether this copy can replace itself at all (a copy the package
// manager looks after cannot: automatic checks then end there, and a requested check says so
// when it finds a newer release); ask for the latest release, announce it, and in a release build
// download and verify it, wait until no conversion runs (none starts meanwhile; see WorkGate),
// set QuitFlag, run the quit hook (keeping it) and install. Message boxes only when
// `interactive`.
void check_for_updates(vessa::AppHandle& app, bool interactive,
                       const UpdateCheckOptions& options = {});

// The automatic checks on the calling thread: one at once, then one every `interval`, until
// `stop` is requested (never, on the "updater" thread).
void run_automatic_update_checks(vessa::AppHandle& app, std::chrono::milliseconds interval,
                                 std::stop_token stop, const UpdateCheckOptions& options = {});

// Starts one requested check as a background task and returns at once.
void start_update_check(vessa::AppHandle& app, bool interactive);

// Starts the automatic checks (at once, then every 24 hours) on a thread "updater" that lives as
// long as the process. If the thread cannot be started, there are no automatic checks.
void start_automatic_update_checks(vessa::AppHandle& app);

}  // namespace vessa::tray_base
