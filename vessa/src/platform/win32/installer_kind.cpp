// The installer kind this build updates itself with: the NSIS installer (packaging/windows/).
#include "vessa/updater/release.h"

namespace vessa::updater {

const std::string_view kInstallerKind = "nsis";

}  // namespace vessa::updater
