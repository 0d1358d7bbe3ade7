#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/done.h"
#include "vessa/result.h"
#include "vessa/service.h"

namespace vessa {

class AppHandle;

namespace updater {
struct AvailableUpdate;  // vessa/updater/release.h
}  // namespace updater

// One updater, obtained from the application's updater build settings. Its operations block the
// calling thread until they are done and may be called from any thread but the event-loop
// thread (they never need that thread, so a caller elsewhere cannot stall the window).
class Updater {
  public:
    virtual ~Updater() = default;

    // Whether this copy of the program can replace itself with an installer. Fails with the
    // reason when it cannot: a copy the system's package manager looks after (it updates it), or
    // one that is not an installed copy at all (a build tree). Asks nothing of the network.
    virtual Result<Done> can_install() = 0;

    // Asks the release host for the latest release. Nothing when there is no newer release.
    virtual Result<std::optional<updater::AvailableUpdate>> check() = 0;

    // Downloads the update's installer and verifies its minisign signature (the file and the
    // trusted comment) against the configured public key. Returns the verified bytes.
    virtual Result<std::vector<std::uint8_t>> download(const updater::AvailableUpdate& update) = 0;

    // Checks `installer` against the update's signature once more, runs it without questions for
    // the running program's install prefix and, once it has returned, starts the program again
    // with its current arguments (after giving up the single-instance lock, so that the new
    // process becomes the running instance) and asks the event loop to end with status 0. On
    // success the caller should do nothing more: the process is ending.
    virtual Result<Done> install(const updater::AvailableUpdate& update,
                                 std::span<const std::uint8_t> installer) = 0;
};

// The updater service, registered as "updater". It offers no shell operations to the page.
class UpdaterService : public Service {
  public:
    std::string_view name() const override { return "updater"; }

    // An updater for the application's build settings. Fails when they are unusable, e.g.
    // "Updater does not have any endpoints set.".
    virtual Result<std::shared_ptr<Updater>> updater(AppHandle& app) = 0;
};

// Starts a program: `program` with `args` (the first one is its name). Must not wait for it.
using LaunchProgram = std::function<Result<Done>(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args)>;

// Settings of the updater service beyond the build settings. The defaults serve the program;
// tests set the rest.
struct UpdaterServiceOptions {
    // PEM certificates trusted in addition to the system's, for this service's requests only.
    std::vector<std::string> extra_ca_certificates;
    // A request that transfers nothing for this long fails.
    std::chrono::milliseconds transfer_timeout{30000};
    // Where the installer installs; by default the running program's install prefix (see
    // updater::install_prefix_for), recognised by its desktop entry
    // "share/applications/<identifier>.desktop".
    std::function<Result<std::filesystem::path>()> install_prefix;
    // Starts the updated program; by default a new process in its own session.
    LaunchProgram launch;
};

// The updater service of the platform backend linked into the program.
std::shared_ptr<UpdaterService> make_updater_service(UpdaterServiceOptions options = {});

// Starts `program` with `args` as a process of its own session, standard input /dev/null, and
// does not wait for it. Fails with "cannot start {program}: {os error}".
Result<Done> launch_detached(const std::filesystem::path& program,
                             const std::vector<std::string>& args);

}  // namespace vessa
