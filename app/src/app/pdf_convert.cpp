#include "app/pdf_convert.h"

#include <exception>

#include "commands/batch.h"
#include "commands/settings_batch_environment.h"
#include "vessa/opener.h"

namespace quillmere {
namespace {

using nlohmann::json;

// The window's side of a batch: events to every page, the platform's documents folder, the
// opener service.
class WindowBatchEnvironment final : public SettingsBatchEnvironment {
  public:
    WindowBatchEnvironment(vessa::AppHandle& app, vessa::tray_base::TrayBaseState& tray)
        : SettingsBatchEnvironment(tray), app_(app) {}

    Result<std::filesystem::path> documents_folder() override {
        auto folder = app_.known_folder(vessa::KnownFolder::Documents);
        if (!folder) {
            return Err{"the platform knows no documents folder for this user"};
        }
        return *folder;
    }

    void progress(const json& event) override { emit("pdf:progress", event); }

    void open_folder(const std::string& folder) override {
        if (auto opener = app_.service_as<vessa::Opener>("opener")) {
            (void)opener->open_path(folder);  // a failure to open is ignored
        }
    }

  protected:
    void announce_settings(const json& settings) override { emit("settings:changed", settings); }

  private:
    // A failed emission is ignored: the batch goes on either way.
    void emit(const std::string& event, const json& payload) {
        try {
            app_.emit_event(event, payload);
        } catch (const std::exception&) {
        }
    }

    vessa::AppHandle& app_;
};

}  // namespace

json pdf_convert(vessa::AppHandle& app, AppRuntime& runtime, vessa::tray_base::TrayBaseState& tray,
                 const ConvertPayload& payload) {
    WindowBatchEnvironment env(app, tray);
    return run_batch(runtime, payload.files, payload.out_dir, env);
}

}  // namespace quillmere
