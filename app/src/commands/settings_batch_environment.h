#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "commands/batch.h"

namespace vessa::tray_base {
struct TrayBaseState;
}

namespace quillmere {

// The settings half of a batch's environment, kept in the tray base's settings store: the
// "outDir" and "openWhenDone" values under the settings lock, and the output folder remembered
// through the store's one change. Subclasses say how that change is made and announced.
class SettingsBatchEnvironment : public BatchEnvironment {
  public:
    explicit SettingsBatchEnvironment(vessa::tray_base::TrayBaseState& tray) : tray_(tray) {}

    nlohmann::json saved_out_dir() override;
    void remember_out_dir(const std::string& folder) override;
    nlohmann::json saved_open_when_done() override;
    // The "ocrLanguages" setting when the "ocr" setting is true.
    std::optional<std::string> ocr_languages() override;
    // The "existingOutputs" setting; replace for a value that is none of its words.
    ExistingOutputs existing_outputs() override;
    // The "layout" setting.
    bool keep_layout() override;

  protected:
    // Changes the settings by `partial`: merged into the settings file, saved, and announced
    // where there is someone to tell (a failed save is told once, never returned).
    virtual void change_settings(const nlohmann::json& partial) = 0;

    vessa::tray_base::TrayBaseState& tray() { return tray_; }

  private:
    nlohmann::json saved(const char* key);

    vessa::tray_base::TrayBaseState& tray_;
};

}  // namespace quillmere
