// The settings commands with their window and tray effects, and the tray base's set-up.
#include "vessa_tray_base/settings_commands.h"

#include <nlohmann/json.hpp>

#include "tray_test_support.h"
#include "vessa_tray_base/settings_watch.h"
#include "vessa_tray_base/tray.h"
#include "vessa_tray_base/window.h"

namespace quillmere::testing {
namespace {

using Entries = std::vector<std::string>;
using nlohmann::json;

// SetUp asserts that the tray was created and settled; a failed assertion here skips the test
// body.
class SettingsCommands : public TrayBaseTest {
  protected:
    void SetUp() override {
        set_up();
        ASSERT_TRUE(create_tray_settled(app));
    }
};

// The defaults: all five keys present, outDir an empty string, opacity fully opaque.
TEST_F(SettingsCommands, GetAnswersTheWholeSettingsObject) {
    EXPECT_EQ(tb::settings_get(*state), (json{{"opacity", 1.0},
                                              {"alwaysOnTop", false},
                                              {"startMinimised", false},
                                              {"openWhenDone", false},
                                              {"outDir", ""}}));
}

// Effects come in a fixed order (always-on-top, opacity, autostart), then exactly one announcement
// and a menu rebuild, even when the input is not an object and changes nothing. Opacity is
// journalled with six decimals but written into the page in short form, and 0.2 is applied as
// 0.35. The cases share one state: "yes" and "dim" reapply the true and the 0.35 left by the cases
// before them.
TEST_F(SettingsCommands, SetAppliesTheEffectsOfTheKeysGivenThenAnnouncesAndRebuilds) {
    const std::string clear = "main.eval:document.documentElement.style.opacity = ";
    struct Case {
        json partial;
        Entries expected;
    };
    const std::vector<Case> cases = {
        {json::object(), {"event:settings:changed", "tray.menu"}},
        {json::array({1}), {"event:settings:changed", "tray.menu"}},
        {json(5), {"event:settings:changed", "tray.menu"}},
        {json(nullptr), {"event:settings:changed", "tray.menu"}},
        {{{"alwaysOnTop", true}}, {"main.always_on_top=1", "event:settings:changed", "tray.menu"}},
        // A text changes nothing but the current value is applied all the same.
        {{{"alwaysOnTop", "yes"}}, {"main.always_on_top=1", "event:settings:changed", "tray.menu"}},
        {{{"opacity", 0.2}},
         {"main.opacity=0.350000", clear + "'0.35';", "event:settings:changed", "tray.menu"}},
        {{{"opacity", "dim"}},
         {"main.opacity=0.350000", clear + "'0.35';", "event:settings:changed", "tray.menu"}},
        {{{"startMinimised", true}}, {"autostart.enable", "event:settings:changed", "tray.menu"}},
        {{{"startMinimised", false}, {"outDir", "/tmp/out"}},
         {"autostart.disable", "event:settings:changed", "tray.menu"}},
        {{{"opacity", 0.94}, {"alwaysOnTop", false}, {"startMinimised", true}},
         {"main.always_on_top=0", "main.opacity=0.940000", clear + "'0.94';", "autostart.enable",
          "event:settings:changed", "tray.menu"}},
    };
    for (const auto& c : cases) {
        // Only the journal and the events are cleared between cases, never the settings.
        app.journal->clear();
        app.events.clear();
        const json result = tb::settings_set(app, *state, c.partial);
        EXPECT_EQ(journal(), c.expected) << c.partial.dump();
        // The answer is the whole settings object, as get returns it, not just the keys given.
        EXPECT_EQ(result, tb::settings_get(*state));
        ASSERT_EQ(app.events.size(), 1u);
        EXPECT_EQ(app.events[0].second, result) << "the event carries the answer";
    }
    EXPECT_DOUBLE_EQ(settings().opacity, 0.94) << "kept until the next start";
    // outDir has no window effect but is kept among the extra keys.
    EXPECT_EQ(settings().extra.at("outDir"), "/tmp/out");
}

TEST_F(SettingsCommands, SetRebuildsTheMenuWithTheNewTicks) {
    tb::settings_set(app, *state, {{"alwaysOnTop", true}, {"startMinimised", true}});
    const auto menu = app.trays.at(0)->menu();
    // Nine menu entries; the always-on-top and start-minimised ticks sit at positions 3 and 4 and
    // follow the values just set.
    ASSERT_EQ(menu.size(), 9u);
    EXPECT_EQ(menu[3].id, "always-on-top");
    EXPECT_TRUE(menu[3].checked);
    EXPECT_EQ(menu[4].id, "start-minimised");
    EXPECT_TRUE(menu[4].checked);
}

TEST_F(SettingsCommands, SetWritesTheFileAndKeepsMemoryWhenTheFileIsReadOnly) {
    const auto path = settings_path(quillmere_like_config());
    tb::settings_set(app, *state, json::object());
    EXPECT_EQ(read_file(path), tb::settings_file_text(settings()));

    // 0444; on Windows the read-only attribute.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    const std::string before = read_file(path);
    // Setting outDir to null still changes memory, as the answer shows, while the read-only file
    // keeps its earlier text.
    const json result = tb::settings_set(app, *state, {{"outDir", nullptr}});
    EXPECT_TRUE(result.at("outDir").is_null());
    EXPECT_EQ(read_file(path), before);
    // Announced all the same; then the window is told, once, that the change was not saved.
    ASSERT_GE(app.events.size(), 2u);
    const auto& announced = app.events[app.events.size() - 2];
    EXPECT_EQ(announced.first, "settings:changed");
    EXPECT_EQ(announced.second, result);
    EXPECT_EQ(app.events.back().first, "settings:notice");
    EXPECT_TRUE(app.events.back().second.get<std::string>().starts_with(
        "Could not save the settings to " + path.string() + ": "));
    // The file is still read-only, yet this set adds only the changed event: the notice is not
    // repeated for a later failed save.
    const auto count = app.events.size();
    tb::settings_set(app, *state, {{"outDir", "/o"}});
    ASSERT_EQ(app.events.size(), count + 1);
    EXPECT_EQ(app.events.back().first, "settings:changed");
}

// setup registers the state and a quit flag that starts false, and writes the defaults to
// <base>/<identifier>/quillmere-settings.json with two-space indentation and no final newline.
TEST(TrayBaseSetup, RegistersStateAndQuitFlagOrFailsOnAnUnreadableFile) {
    TempDir folder;
    FakeApp app;
    app.mutable_context().identifier = "io.example.setup";
    auto config = quillmere_like_config();
    ASSERT_TRUE(tb::setup(app, config, folder.path()));
    auto state = app.try_state<tb::TrayBaseState>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->app_name, "Quillmere");
    EXPECT_EQ(state->settings_path, folder.path() / "io.example.setup" / "quillmere-settings.json");
    ASSERT_TRUE(app.try_state<tb::QuitFlag>());
    EXPECT_FALSE(app.try_state<tb::QuitFlag>()->value);
    EXPECT_EQ(read_file(state->settings_path),
              "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false,\n"
              "  \"openWhenDone\": false,\n  \"outDir\": \"\"\n}");

    // A settings file that exists but cannot be read (here: a folder in its place).
    std::filesystem::remove(state->settings_path);
    // A folder where the file belongs exists but cannot be read as a file, so setup fails and
    // registers no state. A second app is used because the first already holds its state.
    std::filesystem::create_directory(state->settings_path);
    FakeApp second;
    second.mutable_context().identifier = "io.example.setup";
    EXPECT_FALSE(tb::setup(second, config, folder.path()));
    EXPECT_FALSE(second.try_state<tb::TrayBaseState>());
}

TEST(SettingsWatch, AnotherWritersChangeIsReadBackAppliedAndAnnounced) {
    TempDir folder;
    FakeApp app;
    app.mutable_context().identifier = "io.example.watch";
    auto main_window = app.add_window("main");
    auto watch = tb::make_settings_watch();
    app.services["settings-watch"] = watch;
    struct StopAtEnd {
        FakeApp& app;
        std::shared_ptr<vessa::Service> watch;
        // Stops the watch also when the test leaves early through a failed assertion.
        ~StopAtEnd() { watch->stop(app); }
    } stop_at_end{app, watch};
    const auto config = quillmere_like_config();
    ASSERT_TRUE(tb::setup(app, config, folder.path()));
    auto state = app.try_state<tb::TrayBaseState>();

    // Another process (the command line) stores an output folder, a hand edit turns a tick on.
    auto other = tb::create_tray_base_state(config, folder.path(), "io.example.watch");
    ASSERT_TRUE(other) << other.error();
    tb::update_settings(*other.value(), {{"outDir", "/home/u/Texts"}, {"alwaysOnTop", true}});

    // The watch queues the read-back for the event loop, which applies and announces it.
    ASSERT_TRUE(eventually([&] {
        // The watch only queues its read-back, so the tasks must run inside the polled condition
        // or nothing would ever be applied.
        app.run_tasks();
        return app.emitted("settings:changed");
    }));
    const auto heard = app.payloads("settings:changed").back();
    EXPECT_EQ(heard.at("outDir"), "/home/u/Texts");
    EXPECT_EQ(heard.at("alwaysOnTop"), true);
    EXPECT_EQ(state->settings->get().extra.at("outDir"), "/home/u/Texts");
    EXPECT_TRUE(main_window->is_always_on_top());

    // The window's own save is not announced a second time by the watch.
    app.events.clear();
    tb::settings_set(app, *state, {{"openWhenDone", true}});
    // Exactly one announcement, counted right after the window's own save.
    ASSERT_EQ(app.payloads("settings:changed").size(), 1u);
    tb::update_settings(*other.value(), {{"zeta", 1}});
    ASSERT_TRUE(eventually([&] {
        app.run_tasks();
        return app.payloads("settings:changed").size() == 2u;
    }));
    EXPECT_EQ(app.payloads("settings:changed").back().at("openWhenDone"), true);
    // The unknown key zeta is kept and announced together with the openWhenDone value saved
    // earlier in this test.
    EXPECT_EQ(app.payloads("settings:changed").back().at("zeta"), 1);

    // Stopped with the other services: later changes are no longer read back.
    watch->stop(app);
    app.run_tasks();  // read-backs queued before the stop
    tb::update_settings(*other.value(), {{"outDir", "/elsewhere"}});
    app.run_tasks();
    // The change written after the stop is not applied: outDir keeps the earlier value.
    EXPECT_EQ(state->settings->get().extra.at("outDir"), "/home/u/Texts");
}

}  // namespace
}  // namespace quillmere::testing
