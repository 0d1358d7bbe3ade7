#include "app/pdf_convert.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "app_runtime.h"
#include "commands/batch.h"
#include "commands/settings_batch_environment.h"
#include "vessa/opener.h"
#include "vessa_tray_base/settings_commands.h"
#include "vessa_tray_base/tray_base_state.h"

namespace quillmere {
namespace {

using nlohmann::json;

// The window's side of a batch: events to every page, the platform's documents folder, the
// opener service.
class WindowBatchEnvironment final : public SettingsBatchEnvironment {
  public:
    WindowBatchEnvironment(vessa::AppHandle& app, vessa::tray_base::TrayBaseState& tray,
                           PasswordPrompts& passwords)
        : SettingsBatchEnvironment(tray), app_(app), passwords_(passwords) {}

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

    // Asks the page ("pdf:password") and waits for its pdf_password answer.
    std::optional<SecretString> password_for(std::size_t /*index*/, const std::string& pdf_path,
                                             bool wrong, const std::atomic<bool>& cancel) override {
        return passwords_.ask(pdf_path, wrong, cancel, [this](const json& question) {
            return emit("pdf:password", question);
        });
    }

  protected:
    // The window's one settings change: saved, applied, announced and any failure told.
    void change_settings(const json& partial) override {
        (void)vessa::tray_base::settings_set(app_, tray(), partial);
    }

  private:
    // A failed emission is ignored: the batch goes on either way. False when it failed.
    bool emit(const std::string& event, const json& payload) {
        try {
            app_.emit_event(event, payload);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    vessa::AppHandle& app_;
    PasswordPrompts& passwords_;
};

}  // namespace

json pdf_convert(vessa::AppHandle& app, AppRuntime& runtime, vessa::tray_base::TrayBaseState& tray,
                 const ConvertPayload& payload) {
    // An update waits for the batch; a batch never starts under an update being installed.
    if (!tray.work.try_enter()) {
        return json{{"ok", false},
                    {"error", "An update is being installed; the conversion did not start."}};
    }
    const vessa::tray_base::WorkGate::Scope working(tray.work);
    WindowBatchEnvironment env(app, tray, *runtime.passwords);
    return run_batch(runtime, payload.files, payload.out_dir, env, payload.subfolders);
}

}  // namespace quillmere
