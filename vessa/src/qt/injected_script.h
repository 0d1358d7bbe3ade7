#pragma once

#include <QString>

namespace vessa::qt {

// The script run at document creation in the main world of every page of a window: the portable
// page API (shell/page_api_script.h) over the web channel transport.
QString injected_script(const QString& app_origin, const QString& window_label);

// The script that hands the local paths of the files being dragged over the page to the
// injected drop listener.
QString drop_paths_script(const QStringList& paths);

}  // namespace vessa::qt
