#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/autostart.h"

namespace vessa {

// The Exec value of a desktop entry that runs `command` (the program first): every argument
// quoted in whole, '"', '`', '$' and '\' escaped inside the quotes, '%' doubled, and the result
// escaped as a desktop-entry string value (so a literal backslash takes four). Fails for text that
// is not UTF-8 or holds a NUL, which a desktop entry cannot carry.
Result<std::string> desktop_exec_value(const std::vector<std::string>& command);

// The text of an autostart entry named `name` whose Exec value is `exec_value`.
std::string autostart_entry_text(std::string_view name, std::string_view exec_value);

// Start at login on a freedesktop desktop: the entry <config folder>/autostart/<identifier>.desktop
// (XDG Autostart), written in one piece through a temporary file and a rename.
class XdgAutostart final : public Autostart {
  public:
    // `executable`: the program the entry starts; by default the running executable.
    explicit XdgAutostart(std::vector<std::string> args,
                          std::optional<std::filesystem::path> executable = std::nullopt);

    // Resolves the entry's path from the application's identifier and configuration folder.
    // Fails when the platform knows no configuration folder or the executable cannot be found.
    Result<ServiceStart> start(AppHandle& app) override;
    bool invoke(AppHandle& app, const Invoke& call, const Responder& reply) override;

    Result<Done> enable() override;
    Result<Done> disable() override;
    bool is_enabled() override;

    // The entry's path; empty before `start`.
    std::filesystem::path entry_path() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> args_;
    std::optional<std::filesystem::path> executable_;
    std::string name_;
    std::filesystem::path entry_path_;
};

}  // namespace vessa
