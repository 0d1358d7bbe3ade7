#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/decoders.h"
#include "vessa/app_handle.h"

namespace vessa::tray_base {
struct TrayBaseState;
}

namespace quillmere {

struct AppRuntime;

// The page command `pdf_convert`: runs one conversion batch (run_batch) for the window. Progress
// and the settings change reach every page as the events "pdf:progress" and "settings:changed";
// the default output folder is <documents>/Quillmere; the folder is opened through the "opener"
// service. Runs on the batch worker, never on the event-loop thread. Answers the batch answer.
// While it runs an update waits to be installed; while an update is being installed it answers
// {"ok":false,"error"} at once.
nlohmann::json pdf_convert(vessa::AppHandle& app, AppRuntime& runtime,
                           vessa::tray_base::TrayBaseState& tray, const ConvertPayload& payload);

}  // namespace quillmere
