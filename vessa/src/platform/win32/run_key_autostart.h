#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vessa/autostart.h"

namespace vessa {

// The per-user key whose values Windows runs at login.
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// A command line as Windows programs read it back (CommandLineToArgvW and the C runtime): the
// program always in quotes, each argument quoted where it holds a space, a tab or a quote.
std::string windows_command_line(const std::vector<std::string>& command);

// Start at login on Windows: a string value named after the application identifier under
// HKEY_CURRENT_USER\<key> (by default the Run key), holding the quoted executable path and the
// launch arguments.
class RunKeyAutostart final : public Autostart {
  public:
    // `executable`: the program the entry starts; by default the running executable. `key`: the
    // key under HKEY_CURRENT_USER (tests use one of their own).
    explicit RunKeyAutostart(std::vector<std::string> args,
                             std::optional<std::filesystem::path> executable = std::nullopt,
                             std::string key = kRunKey);

    // Takes the value's name from the application's identifier. Fails when the executable
    // cannot be found.
    Result<ServiceStart> start(AppHandle& app) override;
    bool invoke(AppHandle& app, const Invoke& call, const Responder& reply) override;

    Result<Done> enable() override;
    Result<Done> disable() override;
    bool is_enabled() override;

    // The value's name; empty before `start`.
    std::string value_name() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> args_;
    std::optional<std::filesystem::path> executable_;
    std::string key_;
    std::string name_;
};

}  // namespace vessa
