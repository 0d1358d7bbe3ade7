// The settings store against real files: first start, loading, saving, read-only and unreadable
// files, the state built at set-up and the merge-save-serialise step of a settings change.
#include "vessa_tray_base/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "temp_folder.h"
#include "vessa_tray_base/tray_base_state.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vessa::tray_base::PersistedSettings;
namespace tb = vessa::tray_base;

constexpr const char* kAppId = "org.example.settings-test";
constexpr const char* kFileName = "quillmere-settings.json";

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

class SettingsStore : public ::testing::Test {
  protected:
    fs::path settings_path() const { return dir_ / kAppId / kFileName; }

    vessa::Result<std::shared_ptr<tb::TrayBaseState>> start() const {
        return tb::create_tray_base_state(app_config(), dir_.path(), kAppId);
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
    enum class After { Unchanged, Rewritten, Defaults };
    struct Case {
        const char* file;
        After after;
        const char* expected;  // the settings object loaded (ignored for Defaults)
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
        {R"({"opacity": 0.5, "alwaysOnTop": "yes", "outDir": "/kept?"})", After::Defaults, ""},
        {R"({"opacity": 0.5, "opacity": 0.6})", After::Defaults, ""},
        {R"({"opacity": "0.5"})", After::Defaults, ""},
        {R"([{"opacity": 0.5}])", After::Defaults, ""},
        {R"({"opacity": 0.5} trailing)", After::Defaults, ""},
        {"not json", After::Defaults, ""},
        {"", After::Defaults, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        write_bytes(settings_path(), c.file);
        const auto loaded = tb::load_settings(settings_path(), app_config().default_settings);
        ASSERT_TRUE(loaded) << loaded.error();
        const std::string text = read_bytes(settings_path());
        switch (c.after) {
            case After::Unchanged:
                EXPECT_EQ(text, c.file);
                break;
            case After::Rewritten:
                EXPECT_EQ(text, tb::settings_file_text(loaded.value()));
                break;
            case After::Defaults:
                EXPECT_EQ(text, kFirstStartText);
                break;
        }
        if (c.after != After::Defaults) {
            EXPECT_EQ(tb::settings_to_json(loaded.value()), json::parse(c.expected));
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
        // Hand edits are overwritten by the save that every change makes, even an empty one.
        write_bytes(settings_path(), "{}");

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
    ASSERT_EQ(::chmod(settings_path().c_str(), 0444), 0);
    auto state = start();
    ASSERT_TRUE(state) << state.error();

    // The change lives in memory; the save fails and the file is left as it was.
    const auto update = tb::update_settings(*state.value(), {{"alwaysOnTop", true}});
    EXPECT_EQ(update.settings["alwaysOnTop"], true);
    EXPECT_EQ(update.save_error, "Permission denied (os error 13)");
    EXPECT_TRUE(state.value()->settings->get().alwaysOnTop);
    EXPECT_EQ(read_bytes(settings_path()), kFirstStartText);
    struct stat st {};
    ASSERT_EQ(::stat(settings_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(stray_files(), 0);

    auto next = start();
    ASSERT_TRUE(next) << next.error();
    EXPECT_FALSE(next.value()->settings->get().alwaysOnTop);
}

TEST_F(SettingsStore, ReplacingKeepsModeAndSymbolicLink) {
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
}

TEST_F(SettingsStore, UnreadableFileFailsTheStartAndIsLeftAlone) {
    // Present but not readable as a file.
    fs::create_directories(settings_path());
    auto state = start();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(settings_path()));
    fs::remove(settings_path());

    // Not UTF-8.
    const std::string bytes = "{\"outDir\": \"caf\xe9\"}";
    write_bytes(settings_path(), bytes);
    state = start();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "stream did not contain valid UTF-8");
    EXPECT_EQ(read_bytes(settings_path()), bytes);

    // Defaults that cannot be written: the identifier's folder is taken by a file.
    write_bytes(dir_ / "blocked", "");
    auto blocked = tb::create_tray_base_state(app_config(), dir_ / "blocked", kAppId);
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().find("(os error "), std::string::npos) << blocked.error();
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
