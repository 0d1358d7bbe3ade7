// The installer kind this build updates itself with: the self-extracting shell installer that
// CPack makes (packaging/).
#include "vessa/updater/release.h"

namespace vessa::updater {

const std::string_view kInstallerKind = "stgz";

}  // namespace vessa::updater
