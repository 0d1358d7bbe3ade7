// The updater service of the Windows backend. Reading and checking releases is portable
// (vessa/updater); fetching them over HTTPS and running a Windows installer come with the
// Windows installer, so this build reports that it cannot update itself.
#include "vessa/app_handle.h"
#include "vessa/updater_service.h"

namespace vessa::win32 {
namespace {

class Win32UpdaterService final : public UpdaterService {
  public:
    Result<ServiceStart> start(AppHandle& /*app*/) override { return ServiceStart{}; }

    Result<std::shared_ptr<Updater>> updater(AppHandle& app) override {
        auto settings = updater::prepare_settings(app.context().updater);
        if (!settings) {
            return Err{settings.error()};
        }
        return Err{"this Windows build cannot update itself yet"};
    }
};

}  // namespace
}  // namespace vessa::win32

namespace vessa {

std::shared_ptr<UpdaterService> make_updater_service(UpdaterServiceOptions /*options*/) {
    return std::make_shared<win32::Win32UpdaterService>();
}

}  // namespace vessa
