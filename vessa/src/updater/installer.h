#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "vessa/done.h"
#include "vessa/result.h"

namespace vessa::updater {

// The running executable's path (/proc/self/exe; a " (deleted)" mark, left there when an update
// replaced the file, is dropped). Fails with "the program's own path is unknown: {}".
Result<std::filesystem::path> current_executable();

// The install prefix of an installed program at `executable`: the folder above its "bin" folder,
// provided that `marker` (a path relative to the prefix, e.g. "lib/quillmere/sidecar/host.mjs")
// exists there as a regular file. Fails for a program that is not an installed copy (a build
// tree) and for one under "/usr", which the system's package manager looks after.
Result<std::filesystem::path> install_prefix_for(const std::filesystem::path& executable,
                                                 const std::filesystem::path& marker);

// The arguments that install a self-extracting installer into `prefix` without questions:
// "--prefix=<prefix>", "--skip-license", "--exclude-subdir".
std::vector<std::string> passive_installer_arguments(const std::filesystem::path& prefix);

// Writes `installer` (already verified) to a private folder inside `prefix`, runs it with the
// passive arguments (posix_spawn, no shell, standard input /dev/null) and waits for it; the
// folder is removed afterwards. The installer's output is kept and its last line reported when
// it fails: "the installer failed (exit 1): …" or "the installer failed (signal 9)". Refuses a
// prefix that is not absolute or that the installer script would misread (control characters,
// backslashes, wildcards, two spaces in a row).
Result<Done> run_installer(std::span<const std::uint8_t> installer,
                           const std::filesystem::path& prefix);

}  // namespace vessa::updater
