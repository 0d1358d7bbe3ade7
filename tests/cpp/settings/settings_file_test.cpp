// The settings store against real files: first start, loading, saving, read-only and unreadable
// files, the state built at set-up and the merge-save-serialise step of a settings change.
#include "vessa_tray_base/settings_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "process_runner.h"
#include "temp_folder.h"
#include "vessa_tray_base/tray_base_state.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vessa::tray_base::PersistedSettings;
namespace tb = vessa::tray_base;

constexpr const char* kAppId = "org.example.settings-test";
constexpr const char* kFileName = "quillmere-settings.json";
constexpr std::size_t kOneMiB = std::size_t{1} << 20;

constexpr const char* kFirstStartText =
    "{\n"
    "  \"opacity\": 1.0,\n"
    "  \"alwaysOnTop\": false,\n"
    "  \"startMinimised\": false,\n"
    "  \"openWhenDone\": false,\n"
    "  \"outDir\": \"\"\n"
    "}";

tb::TrayBaseConfig app_config() {
    tb::TrayBaseConfig config;
    config.app_name = "Quillmere";
    config.settings_file = kFileName;
    config.default_settings = {{"outDir", ""},
                               {"openWhenDone", false},
                               {"opacity", 0.94},
                               {"alwaysOnTop", false},
                               {"startMinimised", false}};
    return config;
}

std::string set_aside_notice(const fs::path& kept) {
    return "The settings file could not be read and was kept as " + kept.string() +
           "; the defaults are used.";
}

class SettingsStore : public ::testing::Test {
  protected:
    fs::path settings_path() const { return dir_ / kAppId / kFileName; }

    vessa::Result<std::shared_ptr<tb::TrayBaseState>> start() const {
        return tb::create_tray_base_state(app_config(), dir_.path(), kAppId);
    }

    // Files the loader set aside beside the settings file.
    std::vector<fs::path> set_aside_files() const {
        std::vector<fs::path> found;
        const std::string prefix = std::string(kFileName) + ".unreadable-";
        for (const auto& entry : fs::directory_iterator(settings_path().parent_path())) {
            if (entry.path().filename().string().starts_with(prefix)) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    // Files in the settings folder other than the settings file (temporary files left behind).
    int stray_files() const {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(settings_path().parent_path())) {
            n += entry.path().filename() != kFileName ? 1 : 0;
        }
        return n;
    }

    TempFolder dir_;
};

TEST_F(SettingsStore, FirstStartWritesTheDefaults) {
    auto state = start();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(read_bytes(settings_path()), kFirstStartText);
    const tb::TrayBaseState& s = *state.value();
    EXPECT_EQ(s.settings_path, settings_path());
    EXPECT_EQ(s.app_name, "Quillmere");
    EXPECT_EQ(s.main_window_label, "main");
    EXPECT_TRUE(s.show_hide_item && s.show_always_on_top_item && s.show_on_start);
    EXPECT_EQ(tb::settings_to_json(s.settings->get()),
              json::parse(R"({"opacity": 1.0, "alwaysOnTop": false, "startMinimised": false,
                              "openWhenDone": false, "outDir": ""})"));
    EXPECT_EQ(stray_files(), 0);
}

TEST_F(SettingsStore, CreatesMissingParentFolders) {
    auto state = tb::create_tray_base_state(app_config(), dir_ / "a/b", kAppId);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(read_bytes(dir_ / "a/b" / kAppId / kFileName), kFirstStartText);
}

TEST_F(SettingsStore, LoadsExistingFiles) {
    // SetAside: the file is kept, byte for byte, under a new name and a new one holds the defaults.
    enum class After { Unchanged, Rewritten, SetAside };
    struct Case {
        const char* file;
        After after;
        const char* expected;  // the settings object loaded (ignored for SetAside)
    };
    const Case cases[] = {
        {R"({"opacity": 0.94, "outDir": "/o"})", After::Rewritten,
         R"({"opacity": 1.0, "alwaysOnTop": false, "startMinimised": false, "outDir": "/o"})"},
        {R"({"opacity": 0.2, "alwaysOnTop": true})", After::Rewritten,
         R"({"opacity": 0.35, "alwaysOnTop": true, "startMinimised": false})"},
        {R"({"opacity": 7})", After::Rewritten,
         R"({"opacity": 1.0, "alwaysOnTop": false, "startMinimised": false})"},
        // Nothing from the defaults joins a file that was read.
        {R"({"startMinimised":true})", After::Unchanged,
         R"({"opacity": 1.0, "alwaysOnTop": false, "startMinimised": true})"},
        {R"({"opacity":1,"windowBounds":null})", After::Unchanged,
         R"({"opacity": 1.0, "alwaysOnTop": false, "startMinimised": false})"},
        {R"({"opacity":0.5,"zeta":1,"alpha":2})", After::Unchanged,
         R"({"opacity": 0.5, "alwaysOnTop": false, "startMinimised": false, "alpha": 2,
             "zeta": 1})"},
        // A value of the wrong kind takes its default alone; the file is left as it is.
        {R"({"opacity": 0.5, "alwaysOnTop": "yes", "outDir": "/kept?"})", After::Unchanged,
         R"({"opacity": 0.5, "alwaysOnTop": false, "startMinimised": false, "outDir": "/kept?"})"},
        {R"({"opacity": "0.5", "outDir": 5})", After::Unchanged,
         R"({"opacity": 1.0, "alwaysOnTop": false, "startMinimised": false, "outDir": ""})"},
        {R"({"opacity": 0.5, "opacity": 0.6})", After::SetAside, ""},
        {R"([{"opacity": 0.5}])", After::SetAside, ""},
        {R"({"opacity": 0.5} trailing)", After::SetAside, ""},
        {"not json", After::SetAside, ""},
        {"", After::SetAside, ""},
        // A real settings file with one fault in it keeps every key, the output folder included.
        {R"({"opacity": 0.5, "outDir": "/home/u/Texts", "panel": {"zoom": 1e400}})",
         After::SetAside, ""},
        {"{\n  \"opacity\": 0.5,\n  \"outDir\": \"/home/u/Texts\",\n}", After::SetAside, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        write_bytes(settings_path(), c.file);
        const auto loaded = tb::load_settings_file(settings_path(), app_config().default_settings);
        ASSERT_TRUE(loaded) << loaded.error();
        const std::string text = read_bytes(settings_path());
        const auto kept = set_aside_files();
        ASSERT_EQ(kept.size(), c.after == After::SetAside ? 1u : 0u);
        EXPECT_EQ(loaded.value().set_aside, kept.empty() ? std::nullopt : std::optional(kept[0]));
        switch (c.after) {
            case After::Unchanged:
                EXPECT_EQ(text, c.file);
                break;
            case After::Rewritten:
                EXPECT_EQ(text, tb::settings_file_text(loaded.value().settings));
                break;
            case After::SetAside:
                EXPECT_EQ(text, kFirstStartText);
                EXPECT_EQ(read_bytes(kept[0]), c.file);
                fs::remove(kept[0]);
                break;
        }
        if (c.after != After::SetAside) {
            EXPECT_EQ(tb::settings_to_json(loaded.value().settings), json::parse(c.expected));
        }
        EXPECT_EQ(stray_files(), 0);
    }
}

TEST_F(SettingsStore, UnknownKeysComeBackSortedAfterTheFixedOnes) {
    write_bytes(settings_path(),
                "{\"zeta\": 1, \"alpha\": 2, \"Zed\": 3, \"\xc3\xa4x\": 4, "
                "\"alwaysOnTop\": true}");
    auto state = start();
    ASSERT_TRUE(state) << state.error();
    tb::update_settings(*state.value(), json::object());
    EXPECT_EQ(read_bytes(settings_path()),
              "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": true,\n  \"startMinimised\": false,\n"
              "  \"Zed\": 3,\n  \"alpha\": 2,\n  \"zeta\": 1,\n  \"\xc3\xa4x\": 4\n}");
}

TEST_F(SettingsStore, WindowBoundsAreCarriedUnchanged) {
    const std::string bounds_text =
        "{\n"
        "    \"display\": \"HDMI-1\",\n"
        "    \"h\": 480.5,\n"
        "    \"list\": [\n"
        "      -1,\n"
        "      {\n"
        "        \"deep\": null\n"
        "      }\n"
        "    ],\n"
        "    \"w\": 640\n"
        "  }";
    write_bytes(settings_path(),
                "{\n  \"opacity\": 0.94,\n  \"alwaysOnTop\": false,\n"
                "  \"startMinimised\": false,\n  \"windowBounds\": " +
                    bounds_text + "\n}");
    auto state = start();
    ASSERT_TRUE(state) << state.error();
    // The opacity rewrite happened and left the bounds byte for byte as they were.
    EXPECT_EQ(read_bytes(settings_path()),
              "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n"
              "  \"startMinimised\": false,\n  \"windowBounds\": " +
                  bounds_text + "\n}");
    EXPECT_EQ(state.value()->settings->get().windowBounds,
              json::parse(R"({"display": "HDMI-1", "h": 480.5, "list": [-1, {"deep": null}],
                              "w": 640})"));
}

TEST_F(SettingsStore, OpacityOf094IsKeptUntilTheNextStart) {
    auto state = start();
    ASSERT_TRUE(state) << state.error();
    const auto update = tb::update_settings(*state.value(), {{"opacity", 0.94}});
    EXPECT_EQ(update.settings["opacity"], 0.94);
    EXPECT_NE(read_bytes(settings_path()).find("\"opacity\": 0.94,"), std::string::npos);
    auto next = start();
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next.value()->settings->get().opacity, 1.0);
    EXPECT_NE(read_bytes(settings_path()).find("\"opacity\": 1.0,"), std::string::npos);
}

TEST_F(SettingsStore, UpdateMergesSavesAndNamesTheKeysGiven) {
    struct Case {
        const char* partial;
        const char* changed;  // keys of the settings object that change
        bool always_on_top, opacity, start_minimised;
    };
    const Case cases[] = {
        {R"({"opacity": 0.2})", R"({"opacity": 0.35})", false, true, false},
        {R"({"opacity": "0.5"})", R"({})", false, true, false},
        {R"({"alwaysOnTop": "yes"})", R"({})", true, false, false},
        {R"({"alwaysOnTop": true, "startMinimised": true})",
         R"({"alwaysOnTop": true, "startMinimised": true})", true, false, true},
        {R"({"outDir": null})", R"({"outDir": null})", false, false, false},
        {R"({"windowBounds": null})", R"({"windowBounds": null})", false, false, false},
        {R"({})", R"({})", false, false, false},
        {R"([1, 2])", R"({})", false, false, false},
        {R"(7)", R"({})", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.partial);
        fs::remove(settings_path());
        auto state = start();
        ASSERT_TRUE(state) << state.error();
        // Every change saves, even an empty one.
        fs::remove(settings_path());

        const auto update = tb::update_settings(*state.value(), json::parse(c.partial));
        json expected = json::parse(kFirstStartText);
        expected.update(json::parse(c.changed));
        EXPECT_EQ(update.settings, expected);
        EXPECT_EQ(update.always_on_top_given, c.always_on_top);
        EXPECT_EQ(update.opacity_given, c.opacity);
        EXPECT_EQ(update.start_minimised_given, c.start_minimised);
        EXPECT_FALSE(update.save_error);
        EXPECT_EQ(read_bytes(settings_path()),
                  tb::settings_file_text(state.value()->settings->get()));
    }
    // A null set for windowBounds is written as null and reads back as absent.
    tb::update_settings(*start().value(), {{"windowBounds", nullptr}});
    EXPECT_NE(read_bytes(settings_path()).find("\"windowBounds\": null"), std::string::npos);
    EXPECT_FALSE(start().value()->settings->get().windowBounds.has_value());
}

TEST_F(SettingsStore, ReadOnlyFileIsNeverReplaced) {
    ASSERT_TRUE(start());
    // 0444; on Windows the read-only attribute.
    fs::permissions(settings_path(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    auto state = start();
    ASSERT_TRUE(state) << state.error();

    // The change lives in memory; the save fails and the file is left as it was.
    const auto update = tb::update_settings(*state.value(), {{"alwaysOnTop", true}});
    EXPECT_EQ(update.settings["alwaysOnTop"], true);
#ifdef _WIN32
    ASSERT_TRUE(update.save_error);
    EXPECT_TRUE(update.save_error->ends_with(" (os error 5)")) << *update.save_error;
#else
    EXPECT_EQ(update.save_error, "Permission denied (os error 13)");
#endif
    EXPECT_TRUE(state.value()->settings->get().alwaysOnTop);
    EXPECT_EQ(read_bytes(settings_path()), kFirstStartText);
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(settings_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
#endif
    EXPECT_EQ(stray_files(), 0);
    // A later change is laid over what the file holds together with the one not yet saved.
    const auto second = tb::update_settings(*state.value(), {{"outDir", "/o"}});
    EXPECT_EQ(second.settings["alwaysOnTop"], true);
    EXPECT_EQ(second.settings["outDir"], "/o");
    EXPECT_TRUE(second.save_error);

    auto next = start();
    ASSERT_TRUE(next) << next.error();
    EXPECT_FALSE(next.value()->settings->get().alwaysOnTop);
}

TEST_F(SettingsStore, ReplacingKeepsModeAndSymbolicLink) {
#ifdef _WIN32
    GTEST_SKIP() << "file modes do not exist on Windows";
#else
    const fs::path real = dir_ / "dotfiles" / "real.json";
    write_bytes(real, R"({"opacity": 0.5})");
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    fs::create_directories(settings_path().parent_path());
    fs::create_symlink(real, settings_path());

    auto state = start();
    ASSERT_TRUE(state) << state.error();
    const auto update = tb::update_settings(*state.value(), {{"startMinimised", true}});
    ASSERT_FALSE(update.save_error) << *update.save_error;
    EXPECT_TRUE(fs::is_symlink(settings_path()));
    EXPECT_EQ(tb::parse_settings(read_bytes(real))->startMinimised, true);
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
#endif
}

TEST_F(SettingsStore, ReaderRefusesAnythingButASmallRegularFileAndLeavesItAlone) {
    const std::string big = R"({"outDir": ")" + std::string(kOneMiB, 'x') + R"("})";
    const std::string deep_100k = "{\"a\": " + std::string(100'000, '[') + "}";
    const std::string deep_10k =
        "{\"a\": " + std::string(10'000, '[') + std::string(10'000, ']') + "}";
    const std::string not_utf8 = "{\"outDir\": \"caf\xe9\"}";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    const Case cases[] = {
        {"folder", [](const fs::path& p) { fs::create_directories(p); }, "not a regular file"},
#ifndef _WIN32
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "not a regular file"},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "not a regular file"},
#endif
        {"over 1 MiB", [&](const fs::path& p) { write_bytes(p, big); }, "larger than 1 MiB"},
        {"100000 deep", [&](const fs::path& p) { write_bytes(p, deep_100k); },
         "nested deeper than 64 levels"},
        {"10000 deep", [&](const fs::path& p) { write_bytes(p, deep_10k); },
         "nested deeper than 64 levels"},
        {"not UTF-8", [&](const fs::path& p) { write_bytes(p, not_utf8); },
         "it is not UTF-8 text, which a settings file must be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(settings_path().parent_path());
        c.make(settings_path());
        const auto before = fs::symlink_status(settings_path()).type();
        const std::string bytes =
            fs::is_regular_file(settings_path()) ? read_bytes(settings_path()) : std::string();
        // A reader that waits on a FIFO must fail here, not hang the run: after a while a writer
        // comes and goes, which ends any wait.
        auto started = std::async(std::launch::async, [this] { return start(); });
        if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "start-up waited on the settings file";
#ifndef _WIN32
            const int fd = ::open(settings_path().c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
            }
#endif
        }
        const auto state = started.get();
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error(), settings_path().string() + ": " + c.reason);
        EXPECT_EQ(fs::symlink_status(settings_path()).type(), before);
        if (!bytes.empty()) {
            EXPECT_EQ(read_bytes(settings_path()), bytes);
        }
        EXPECT_TRUE(set_aside_files().empty());
        EXPECT_EQ(stray_files(), 0);
        fs::remove_all(settings_path());
    }

    // At the limits a file still loads: exactly 1 MiB, and values nested 64 deep in all.
    const std::string filler = R"({"outDir": ""})";
    write_bytes(settings_path(),
                R"({"outDir": ")" + std::string(kOneMiB - filler.size(), 'x') + R"("})");
    EXPECT_TRUE(start());
    write_bytes(settings_path(), "{\"a\": " + std::string(63, '[') + std::string(63, ']') + "}");
    EXPECT_TRUE(start());

    // Defaults that cannot be written: the identifier's folder is taken by a file.
    write_bytes(dir_ / "blocked", "");
    auto blocked = tb::create_tray_base_state(app_config(), dir_ / "blocked", kAppId);
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().find("(os error "), std::string::npos) << blocked.error();
}

TEST_F(SettingsStore, FileThatDoesNotParseIsSetAsideNeverWrittenOver) {
    if (!quillmere::testing::can_make_symlinks()) {
        GTEST_SKIP() << "this system makes no symbolic links";
    }
    // The settings file is a link to a file of the user's that is not settings.
    const fs::path bashrc = dir_ / "home" / ".bashrc";
    const std::string shell_text = "export PATH=\"$HOME/bin:$PATH\"\nalias ll='ls -l'\n";
    write_bytes(bashrc, shell_text);
    fs::create_directories(settings_path().parent_path());
    fs::create_symlink(bashrc, settings_path());

    auto state = start();
    ASSERT_TRUE(state) << state.error();
    // The link itself was renamed; its target is untouched; a new file holds the defaults.
    EXPECT_EQ(read_bytes(bashrc), shell_text);
    const auto kept = set_aside_files();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(fs::is_symlink(kept[0]));
    EXPECT_EQ(fs::read_symlink(kept[0]), bashrc);
    EXPECT_FALSE(fs::is_symlink(settings_path()));
    EXPECT_EQ(read_bytes(settings_path()), kFirstStartText);
    // The name says when: "<file>.unreadable-YYYYMMDDTHHMMSSZ".
    const std::string name = kept[0].filename().string();
    const std::string stamp = name.substr(name.rfind('-') + 1);
    EXPECT_EQ(stamp.size(), 16u) << name;
    EXPECT_EQ(stamp.substr(8, 1) + stamp.substr(15), "TZ") << name;
    // The user is told once.
    EXPECT_EQ(tb::take_settings_notices(*state.value()),
              std::vector<std::string>{set_aside_notice(kept[0])});
    EXPECT_TRUE(tb::take_settings_notices(*state.value()).empty());

    // Later broken files, maybe within the same second, are kept under names of their own.
    write_bytes(settings_path(), "{oops");
    ASSERT_TRUE(start());
    write_bytes(settings_path(), "{oops again");
    ASSERT_TRUE(start());
    std::vector<std::string> contents;
    for (const auto& file : set_aside_files()) {
        contents.push_back(fs::is_symlink(file) ? "link" : read_bytes(file));
    }
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"link", "{oops", "{oops again"}));
}

TEST_F(SettingsStore, TwoWritersNeverUndoEachOther) {
    auto window = start();
    ASSERT_TRUE(window) << window.error();
    // The command line stores an output folder while the window runs.
    auto cli = start();
    ASSERT_TRUE(cli) << cli.error();
    tb::update_settings(*cli.value(), {{"outDir", "/home/u/Texts"}});

    // The window's next change keeps it, and its memory now holds it too.
    const auto update = tb::update_settings(*window.value(), {{"alwaysOnTop", true}});
    EXPECT_FALSE(update.save_error);
    EXPECT_EQ(update.settings["outDir"], "/home/u/Texts");
    EXPECT_EQ(update.settings["alwaysOnTop"], true);
    auto on_disk = tb::parse_settings(read_bytes(settings_path()));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->extra.at("outDir"), "/home/u/Texts");
    EXPECT_TRUE(on_disk->alwaysOnTop);
    // Only the key changed here has an effect due; the output folder is no window setting.
    EXPECT_TRUE(update.always_on_top_given);
    EXPECT_FALSE(update.opacity_given || update.start_minimised_given);

    // A toggle works on the value as stored now, not on a stale copy.
    tb::update_settings(*cli.value(), {{"startMinimised", true}});
    const auto toggled = tb::update_settings(*window.value(), [](const PersistedSettings& now) {
        return json{{"startMinimised", !now.startMinimised}};
    });
    EXPECT_EQ(toggled.settings["startMinimised"], false);
}

TEST_F(SettingsStore, ReloadTakesWhatAnotherWriterStored) {
    auto window = start();
    ASSERT_TRUE(window) << window.error();
    // Nothing new on disk: nothing to announce.
    EXPECT_FALSE(tb::reload_settings(*window.value()));

    auto cli = start();
    ASSERT_TRUE(cli) << cli.error();
    tb::update_settings(*cli.value(), {{"outDir", "/home/u/Texts"}});
    auto reloaded = tb::reload_settings(*window.value());
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->settings["outDir"], "/home/u/Texts");
    EXPECT_FALSE(reloaded->always_on_top_given || reloaded->opacity_given ||
                 reloaded->start_minimised_given);
    EXPECT_EQ(window.value()->settings->get().extra.at("outDir"), "/home/u/Texts");
    EXPECT_FALSE(tb::reload_settings(*window.value()));

    // A hand edit of a window setting flags its effect; opacity keeps the range of a change.
    write_bytes(settings_path(), R"({"opacity": 0.2, "alwaysOnTop": true, "outDir": "/x"})");
    reloaded = tb::reload_settings(*window.value());
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->settings["opacity"], 0.35);
    EXPECT_TRUE(reloaded->always_on_top_given && reloaded->opacity_given);
    EXPECT_FALSE(reloaded->start_minimised_given);

    // Half-written or broken text, or no file, is not taken (nor moved) while it is only read.
    for (const char* text : {"{\"opacity\": 0.5,", ""}) {
        write_bytes(settings_path(), text);
        EXPECT_FALSE(tb::reload_settings(*window.value()));
        EXPECT_EQ(read_bytes(settings_path()), text);
    }
    fs::remove(settings_path());
    EXPECT_FALSE(tb::reload_settings(*window.value()));
    EXPECT_EQ(window.value()->settings->get().extra.at("outDir"), "/x");
}

TEST_F(SettingsStore, ChangeSetsAsideAFileBrokenWhileRunning) {
    auto state = start();
    ASSERT_TRUE(state) << state.error();
    tb::update_settings(*state.value(), {{"outDir", "/o"}});
    write_bytes(settings_path(), "{\"opacity\": 0.5,,}");

    const auto update = tb::update_settings(*state.value(), {{"startMinimised", true}});
    EXPECT_FALSE(update.save_error);
    const auto kept = set_aside_files();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_bytes(kept[0]), "{\"opacity\": 0.5,,}");
    auto on_disk = tb::parse_settings(read_bytes(settings_path()));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->extra.at("outDir"), "/o");
    EXPECT_TRUE(on_disk->startMinimised);
    EXPECT_EQ(tb::take_settings_notices(*state.value()),
              std::vector<std::string>{set_aside_notice(kept[0])});
}

TEST_F(SettingsStore, ChangeSetsAsideAFileTheReaderRefusesAndNeverWritesOneItWouldRefuse) {
    const auto nested = [](int levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    // A file that became one the reader refuses is kept under a new name before the change is
    // saved, byte for byte.
    const std::string refused[] = {
        R"({"outDir": ")" + std::string(kOneMiB, 'x') + R"("})",
        "{\"a\": " + nested(64) + "}",
        "{\"outDir\": \"caf\xe9\"}",
    };
    for (const std::string& bytes : refused) {
        SCOPED_TRACE(bytes.substr(0, 40));
        fs::remove_all(settings_path().parent_path());
        auto state = start();
        ASSERT_TRUE(state) << state.error();
        tb::update_settings(*state.value(), {{"outDir", "/o"}});
        write_bytes(settings_path(), bytes);

        const auto update = tb::update_settings(*state.value(), {{"startMinimised", true}});
        EXPECT_FALSE(update.save_error) << *update.save_error;
        const auto kept = set_aside_files();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(read_bytes(kept[0]), bytes);
        auto on_disk = tb::parse_settings(read_bytes(settings_path()));
        ASSERT_TRUE(on_disk);
        EXPECT_EQ(on_disk->extra.at("outDir"), "/o");
        EXPECT_TRUE(on_disk->startMinimised);
        EXPECT_EQ(tb::take_settings_notices(*state.value()),
                  std::vector<std::string>{set_aside_notice(kept[0])});
    }

    // A file that cannot be read at all is never written over.
    fs::remove_all(settings_path().parent_path());
    auto state = start();
    ASSERT_TRUE(state) << state.error();
    fs::remove(settings_path());
    fs::create_directories(settings_path());
    const auto blocked = tb::update_settings(*state.value(), {{"alwaysOnTop", true}});
    EXPECT_EQ(blocked.save_error, settings_path().string() + ": not a regular file");
    EXPECT_TRUE(fs::is_directory(settings_path()));
    EXPECT_TRUE(set_aside_files().empty());
    fs::remove(settings_path());
    ASSERT_TRUE(tb::update_settings(*state.value(), {{"alwaysOnTop", false}}).save_error ==
                std::nullopt);
    (void)tb::take_settings_notices(*state.value());

    // The writer never writes what the reader would refuse: such a change is not made at all,
    // and the next start reads the file.
    struct Case {
        json partial;
        std::string error;
    };
    const Case too_much[] = {
        {{{"big", std::string(kOneMiB, 'x')}}, "the settings would be larger than 1 MiB"},
        {{{"deep", json::parse(nested(64))}}, "the settings would be nested deeper than 64 levels"},
    };
    const std::string before = read_bytes(settings_path());
    for (const Case& c : too_much) {
        SCOPED_TRACE(c.error);
        const auto update = tb::update_settings(*state.value(), c.partial);
        EXPECT_EQ(update.save_error, c.error);
        EXPECT_EQ(update.settings, json::parse(before));
        EXPECT_EQ(read_bytes(settings_path()), before);
        const auto notices = tb::take_settings_notices(*state.value());
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], "Could not save the settings to " + settings_path().string() + ": " +
                                  c.error + ". The change lasts until the program quits.");
    }
    // Nothing of the refused changes lingers: the next change saves.
    const auto next = tb::update_settings(*state.value(), {{"openWhenDone", true}});
    EXPECT_FALSE(next.save_error);
    EXPECT_FALSE(next.settings.contains("big") || next.settings.contains("deep"));
    EXPECT_TRUE(start());
    // At the limit a change is still made: values nested 63 deep under the settings object.
    EXPECT_FALSE(
        tb::update_settings(*state.value(), {{"deep", json::parse(nested(63))}}).save_error);
    EXPECT_TRUE(start());
}

TEST_F(SettingsStore, WrongKindsTakeTheirDefaultsAloneAndAreToldOnce) {
    tb::TrayBaseConfig config = app_config();
    config.default_settings["ocr"] = false;
    const auto run = [&] { return tb::create_tray_base_state(config, dir_.path(), kAppId); };
    const auto told = [&](const char* key, const char* kind) {
        return std::string("The setting \"") + key + "\" in " + settings_path().string() +
               " is not " + kind + "; its default is used.";
    };
    const std::string file =
        R"({"opacity": "x", "ocr": "yes", "outDir": 5, "alwaysOnTop": true, "zeta": 1})";
    write_bytes(settings_path(), file);

    auto state = run();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(tb::settings_to_json(state.value()->settings->get()),
              json::parse(R"({"opacity": 1.0, "alwaysOnTop": true, "startMinimised": false,
                              "ocr": false, "outDir": "", "zeta": 1})"));
    EXPECT_TRUE(set_aside_files().empty());
    EXPECT_EQ(read_bytes(settings_path()), file);
    EXPECT_EQ(tb::take_settings_notices(*state.value()),
              (std::vector<std::string>{told("ocr", "true or false"), told("opacity", "a number"),
                                        told("outDir", "text")}));

    // A change reads the file back: the same keys are not told again, a new one is.
    write_bytes(settings_path(), R"({"ocr": "no", "openWhenDone": "x", "zeta": 2})");
    const auto update = tb::update_settings(*state.value(), {{"startMinimised", true}});
    EXPECT_FALSE(update.save_error);
    EXPECT_EQ(update.settings.value("ocr", json()), false) << update.settings;
    EXPECT_EQ(update.settings.value("openWhenDone", json()), false);
    EXPECT_EQ(update.settings.value("zeta", json()), 2);
    EXPECT_EQ(tb::take_settings_notices(*state.value()),
              std::vector<std::string>{told("openWhenDone", "true or false")});
    // A value of the wrong kind given in a change is ignored like that of a fixed key.
    const auto ignored = tb::update_settings(*state.value(), {{"ocr", "yes"}, {"outDir", 5}});
    EXPECT_EQ(ignored.settings.value("ocr", json()), false);
    EXPECT_FALSE(ignored.settings.contains("outDir"));
    auto next = run();
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(tb::take_settings_notices(*next.value()).empty());
}

TEST_F(SettingsStore, AFailedSaveIsToldOnceUntilASaveSucceeds) {
    auto state = start();
    ASSERT_TRUE(state) << state.error();
    const auto read_only = [&](bool on) {
        fs::permissions(settings_path(),
                        on ? fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read
                           : fs::perms::owner_read | fs::perms::owner_write);
    };
    const auto notices_after = [&](const json& partial) {
        const auto update = tb::update_settings(*state.value(), partial);
        return tb::take_settings_notices(*state.value());
    };
    read_only(true);
    const auto first = notices_after({{"alwaysOnTop", true}});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(
        first[0].starts_with("Could not save the settings to " + settings_path().string() + ": "))
        << first[0];
    EXPECT_TRUE(first[0].ends_with(". The change lasts until the program quits.")) << first[0];
    EXPECT_TRUE(notices_after({{"startMinimised", true}}).empty());
    read_only(false);
    EXPECT_TRUE(notices_after({{"outDir", "/o"}}).empty());
    read_only(true);
    EXPECT_EQ(notices_after({{"outDir", "/p"}}), first);
    read_only(false);
}

TEST_F(SettingsStore, StartUpKeepsTheTemporaryFileOfAWriterThatStillRuns) {
    ASSERT_TRUE(start());
    // A second process that is saving right now: its temporary file carries its process id.
#ifdef _WIN32
    auto sleeper = std::make_unique<quillmere::testing::RunningProgram>(
        std::vector<std::string>{"node", "-e", "setTimeout(() => {}, 120000)"});
    const pid_t writer = sleeper->pid();
    ASSERT_GT(writer, 0) << sleeper->err();
#else
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::pause();
        ::_exit(0);
    }
#endif
    const fs::path live = settings_path().parent_path() /
                          ("." + std::string(kFileName) + ".tmp-" + std::to_string(writer) + "-0");
    write_bytes(live, "{\n  \"opacity\": 0.5");
    auto state = start();
    EXPECT_TRUE(state) << state.error();
    EXPECT_TRUE(fs::exists(live));

    // Once that writer is gone, the file is a leftover and the next start clears it.
#ifdef _WIN32
    sleeper.reset();  // killed and waited for
#else
    ::kill(writer, SIGKILL);
    ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
#endif
    ASSERT_TRUE(start());
    EXPECT_FALSE(fs::exists(live));
    EXPECT_EQ(stray_files(), 0);
}

TEST(SettingsPath, ConfigFolderFromTheEnvironment) {
    using tb::user_config_folder;
    EXPECT_EQ(user_config_folder("/x/cfg", "/home/u"), fs::path("/x/cfg"));
    EXPECT_EQ(user_config_folder("relative", "/home/u"), fs::path("/home/u/.config"));
    EXPECT_EQ(user_config_folder("", "/home/u"), fs::path("/home/u/.config"));
    EXPECT_EQ(user_config_folder(nullptr, "/home/u"), fs::path("/home/u/.config"));
    EXPECT_EQ(user_config_folder(nullptr, ""), std::nullopt);
    EXPECT_EQ(user_config_folder(nullptr, nullptr), std::nullopt);
}

TEST(SettingsPath, WithoutConfigFolderTheWorkingFolderServes) {
    TempFolder dir;
    EXPECT_EQ(tb::resolve_settings_path(dir.path(), "id", "s.json"), dir / "id" / "s.json");
    EXPECT_TRUE(fs::is_directory(dir / "id"));
    EXPECT_EQ(tb::resolve_settings_path(std::nullopt, "id", "s.json"),
              fs::current_path() / "s.json");
}

}  // namespace
