#pragma once

#include <memory>

#include "vessa/updater/release.h"
#include "vessa/updater_service.h"

namespace vessa {

class AppHandle;

// The updater of a Windows build (built only there): asks the release host over HTTPS (WinHTTP:
// the system's proxy settings and certificate store, https only, redirects from https to https
// only), downloads the installer of "windows-x86_64-nsis" or "windows-x86_64" and verifies its
// minisign signature against the configured key, and installs it with
// updater::install_with_nsis: the installer is started in passive mode and the program ends.
// `options.extra_ca_certificates` is not supported here: the system's certificate store decides.
std::shared_ptr<Updater> make_win32_updater(AppHandle& app, updater::UpdaterSettings settings,
                                            UpdaterServiceOptions options);

}  // namespace vessa
