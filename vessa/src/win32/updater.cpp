// The updater service of the Windows backend: the release settings from the build-time context,
// handed to the WinHTTP updater (vessa/win32_updater.h), which installs with the NSIS installer.
#include <utility>

#include "platform/win32/win32_updater.h"
#include "vessa/app_handle.h"
#include "vessa/updater_service.h"

namespace vessa::win32 {
namespace {

class Win32UpdaterService final : public UpdaterService {
  public:
    explicit Win32UpdaterService(UpdaterServiceOptions options) : options_(std::move(options)) {}

    Result<ServiceStart> start(AppHandle& /*app*/) override { return ServiceStart{}; }

    Result<std::shared_ptr<Updater>> updater(AppHandle& app) override {
        auto settings = updater::prepare_settings(app.context().updater);
        if (!settings) {
            return Err{settings.error()};
        }
        return std::shared_ptr<Updater>(
            make_win32_updater(app, std::move(settings.value()), options_));
    }

  private:
    const UpdaterServiceOptions options_;
};

}  // namespace
}  // namespace vessa::win32

namespace vessa {

std::shared_ptr<UpdaterService> make_updater_service(UpdaterServiceOptions options) {
    return std::make_shared<win32::Win32UpdaterService>(std::move(options));
}

}  // namespace vessa
