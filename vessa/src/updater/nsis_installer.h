#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "vessa/result.h"
#include "vessa/updater/minisign.h"
#include "vessa/updater/release.h"
#include "vessa/updater_service.h"

namespace vessa {
class AppHandle;
}

namespace vessa::updater {

// The arguments that run an NSIS installer of this program in passive mode (the Windows install
// mode "passive"): "/P" (progress only), "/R" (start the program when done), "/UPDATE", "/ARGS",
// then the program's current arguments (without the program's own name), which the installer
// hands to the program it starts. An argument that the installer's own switch reading could take
// for one of its switches ("/S", "/D=…" and the like: a "/" at its start or after a space, which
// the installer reads wherever it stands on the command line) is left out, so that the running
// program's arguments can never change how or where the installer installs.
std::vector<std::string> nsis_passive_arguments(std::span<const std::string> program_arguments);

// Writes `installer` (already verified) as "setup.exe" into a new private folder inside
// `temp_folder` and starts it with `launch`, without waiting for it: the installer waits for
// this program to end. Returns the installer's path. Fails with "cannot write the installer:
// {}" or the launch's error.
Result<std::filesystem::path> start_nsis_installer(std::span<const std::uint8_t> installer,
                                                   const std::filesystem::path& temp_folder,
                                                   std::span<const std::string> program_arguments,
                                                   const LaunchProgram& launch);

// The Windows updater's install step: checks `installer` against the update's signature with
// `key` once more (the file and its trusted comment), starts it (start_nsis_installer, with the
// program's current arguments less its own name) and asks the event loop to end with status 0;
// the installer replaces the program once it has ended and starts it again. On a failure nothing
// is started, the program runs on, and the error says why.
Result<Done> install_with_nsis(AppHandle& app, const PublicKey& key, const AvailableUpdate& update,
                               std::span<const std::uint8_t> installer,
                               const std::filesystem::path& temp_folder,
                               const LaunchProgram& launch);

}  // namespace vessa::updater
