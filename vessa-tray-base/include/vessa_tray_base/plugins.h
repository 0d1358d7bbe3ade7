#pragma once

#include "vessa/app.h"

namespace vessa::tray_base {

// The tray base's builder step, before anything else is added to the builder. Registers, in this
// order: the opener service; the single-instance service, whose handler shows the main window on
// a second launch; the start-at-login service (no launch arguments); the updater service with the
// message boxes of a requested check; the settings watch; and `on_page_load` as a page-load hook.
// Also registers the window behaviour's flags as managed state.
vessa::Builder& install_plugins(vessa::Builder& builder);

}  // namespace vessa::tray_base
