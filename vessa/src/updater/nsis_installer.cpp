// The Windows install step: the verified NSIS installer written to a private folder and started
// in passive mode; it replaces the program once the program has ended, and starts it again.
#include "updater/nsis_installer.h"

#include <fstream>
#include <system_error>

#include "vessa/app_handle.h"
#include "vessa/file_system.h"
#include "vessa/path_text.h"

namespace vessa::updater {
namespace {

namespace fs = std::filesystem;

// True when the installer's switch reading could take something of `argument` for a switch of
// its own: it reads a "/" at the start of any space-separated word of its command line, inside
// quotes too.
bool installer_could_misread(const std::string& argument) {
    for (std::size_t i = 0; i < argument.size(); ++i) {
        if (argument[i] == '/' && (i == 0 || argument[i - 1] == ' ' || argument[i - 1] == '\t')) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> nsis_passive_arguments(std::span<const std::string> program_arguments) {
    std::vector<std::string> out = {"/P", "/R", "/UPDATE", "/ARGS"};
    for (const auto& argument : program_arguments) {
        if (!installer_could_misread(argument)) {
            out.push_back(argument);
        }
    }
    return out;
}

Result<fs::path> start_nsis_installer(std::span<const std::uint8_t> installer,
                                      const fs::path& temp_folder,
                                      std::span<const std::string> program_arguments,
                                      const LaunchProgram& launch) {
    auto folder = make_private_folder(path_to_utf8(temp_folder), "quillmere-update-");
    if (!folder) {
        return Err{"cannot write the installer: " + folder.error()};
    }
    const fs::path setup = path_from_utf8(folder.value()) / "setup.exe";
    {
        std::ofstream out(setup, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(installer.data()),
                  static_cast<std::streamsize>(installer.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove_all(path_from_utf8(folder.value()), ec);
            return Err{"cannot write the installer: the write to " + path_to_utf8(setup) +
                       " failed"};
        }
    }
    std::vector<std::string> argv = {path_to_utf8(setup)};
    for (auto& argument : nsis_passive_arguments(program_arguments)) {
        argv.push_back(std::move(argument));
    }
    auto launched = launch(setup, argv);
    if (!launched) {
        std::error_code ec;
        fs::remove_all(path_from_utf8(folder.value()), ec);
        return Err{launched.error()};
    }
    return setup;
}

Result<Done> install_with_nsis(AppHandle& app, const PublicKey& key, const AvailableUpdate& update,
                               std::span<const std::uint8_t> installer, const fs::path& temp_folder,
                               const LaunchProgram& launch) {
    auto signature = parse_signature(update.artifact.signature);
    if (!signature) {
        return Err{signature.error()};
    }
    auto verified = verify(key, signature.value(), installer);
    if (!verified) {
        return Err{verified.error()};
    }
    const std::vector<std::string>& args = app.args();
    const std::span<const std::string> program_arguments =
        args.empty() ? std::span<const std::string>() : std::span(args).subspan(1);
    auto started = start_nsis_installer(installer, temp_folder, program_arguments, launch);
    if (!started) {
        return Err{started.error()};
    }
    if (app.is_main_thread() || !app.run_on_main_thread([&app] { app.exit(0); })) {
        app.exit(0);
    }
    return Done{};
}

}  // namespace vessa::updater
