// The tray icon and its menu: structure for every flag combination and application entries, what
// each entry does, the toggles' save → apply → announce → rebuild order, and the icon's clicks.

#include <nlohmann/json.hpp>
#include <optional>

#include "tray_test_support.h"
#include "vessa_tray_base/settings_file.h"
#include "vessa_tray_base/tray.h"
#include "vessa_tray_base/window.h"

namespace quillmere::testing {
namespace {

using Entries = std::vector<std::string>;
using vessa::MenuItem;

// One line per entry: "id|label" with "[x]"/"[ ]" for ticks and "(off)" for disabled entries;
// "---" for separators.
Entries describe(const vessa::Menu& menu) {
    Entries lines;
    for (const auto& item : menu) {
        // Separators return before the id and label are read, so a "---" line never carries an id.
        if (item.kind == MenuItem::Kind::Separator) {
            lines.push_back("---");
            continue;
        }
        std::string line = item.id + "|" + item.label;
        // Only Check entries get a tick marker, so a plain entry shows none whatever its checked
        // field holds.
        if (item.kind == MenuItem::Kind::Check) {
            line += item.checked ? " [x]" : " [ ]";
        }
        // The disabled marker comes after the tick, so a disabled unticked check would read
        // "id|label [ ] (off)".
        if (!item.enabled) {
            line += " (off)";
        }
        lines.push_back(line);
    }
    return lines;
}

// Tests here that call menu() first call set_up_tray, because menu() reads trays.at(0), and that
// throws std::out_of_range when no tray icon was created.
class TrayMenu : public TrayBaseTest {
  protected:
    // Sets up and creates the tray; the journal starts empty afterwards.
    void set_up_tray(const tb::TrayBaseConfig& config = quillmere_like_config(),
                     const std::string& settings_text = "") {
        set_up(config, settings_text);
        // Settling waits for the first automatic "updater:status" and then clears the journal and
        // events, so each test sees only what its own actions record.
        auto created = create_tray_settled(app);
        ASSERT_TRUE(created) << created.error();
    }

    // Reads the tray's current menu each time, so after a toggle it shows the rebuilt menu, not
    // the one given at creation.
    Entries menu() const { return describe(app.trays.at(0)->menu()); }
};

// Each case sets up a fresh app and folder, so flags and settings files cannot leak between cases;
// the menu is built directly with build_tray_menu and no icon is created.
TEST_F(TrayMenu, HoldsTheEntriesForEachFlagCombination) {
    struct Case {
        bool hide_item;
        bool on_top_item;
        std::vector<tb::ExtraMenuItem> extras;
        std::string settings;
        Entries expected;
    };
    // The shared trailer: the version entry is disabled and shows the context version "1.0.20".
    const Entries tail = {"---", "check-updates|Check for Updates", "version|Version 1.0.20 (off)",
                          "quit|Quit"};
    // head is taken by value, extended with the tail and returned, so each case writes only its
    // own leading entries.
    auto with_tail = [&](Entries head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // Case by case: the hide flag adds "Hide" after "Show", a false on-top flag drops that check,
    // a settings file ticks the checks, and extras follow their own separator as "extra:" plus
    // their id, with "&" kept as given in both id and label.
    const std::vector<Case> cases = {
        {true,
         true,
         {},
         "",
         with_tail({"show|Show Quillmere", "hide|Hide Quillmere", "---",
                    "always-on-top|Always on Top [ ]", "start-minimised|Start Minimised [ ]"})},
        {true,
         true,
         {},
         R"({"alwaysOnTop": true, "startMinimised": true})",
         with_tail({"show|Show Quillmere", "hide|Hide Quillmere", "---",
                    "always-on-top|Always on Top [x]", "start-minimised|Start Minimised [x]"})},
        {false,
         true,
         {},
         "",
         with_tail({"show|Show Quillmere", "---", "always-on-top|Always on Top [ ]",
                    "start-minimised|Start Minimised [ ]"})},
        {true,
         false,
         {},
         "",
         with_tail({"show|Show Quillmere", "hide|Hide Quillmere", "---",
                    "start-minimised|Start Minimised [ ]"})},
        {false,
         false,
         {{"open", "Open Recent"}, {"a&b", "Docs & Notes"}},
         "",
         with_tail({"show|Show Quillmere", "---", "start-minimised|Start Minimised [ ]", "---",
                    "extra:open|Open Recent", "extra:a&b|Docs & Notes"})},
    };
    for (const auto& c : cases) {
        TempDir fresh;
        FakeApp one;
        // The identifier must match the folder the settings file is written under,
        // <folder>/<identifier>/<settings_file>, or setup would not find it.
        one.mutable_context().identifier = "io.example.tray-test";
        one.mutable_context().version = "1.0.20";
        auto config = quillmere_like_config();
        config.show_hide_item = c.hide_item;
        config.show_always_on_top_item = c.on_top_item;
        config.extra_menu_items = c.extras;
        // An empty string writes no file, so the default settings apply and both checks stay
        // unticked.
        if (!c.settings.empty()) {
            write_file(fresh.path() / "io.example.tray-test" / config.settings_file, c.settings);
        }
        // setup must come first: build_tray_menu builds from the state that setup stores.
        ASSERT_TRUE(tb::setup(one, config, fresh.path()));
        EXPECT_EQ(describe(tb::build_tray_menu(one)), c.expected);
    }
}

TEST_F(TrayMenu, IconIsMainTrayWithTheWindowIconTooltipAndNoLeftClickMenu) {
    set_up_tray();
    ASSERT_EQ(app.trays.size(), 1u);
    const auto& options = app.trays[0]->options;
    EXPECT_EQ(options.id, "main-tray");
    EXPECT_EQ(options.tooltip, "Quillmere");
    EXPECT_FALSE(options.menu_on_left_click);
    EXPECT_EQ(options.icon_width, 2);
    EXPECT_EQ(options.icon_height, 2);
    // Pointer equality: the icon bytes given to the tray must be the context's own buffer, not
    // merely equal bytes somewhere else.
    EXPECT_EQ(options.icon_rgba.data(), app.context().icon_rgba.data());
    // The menu passed at creation must equal the live one, so settling did not rebuild it into
    // something different.
    EXPECT_EQ(describe(options.menu), menu());
    // on_menu and on_icon are callables; these checks require only that both were set.
    EXPECT_TRUE(options.on_menu);
    EXPECT_TRUE(options.on_icon);

    // A lasting app, because creating the tray starts the updater thread, which keeps using this
    // handle after the test ends.
    FakeApp& other = lasting_app();
    // The second app needs its own icon, or create_tray fails as the next test shows.
    other.mutable_context().icon_rgba = app.context().icon_rgba;
    other.mutable_context().icon_width = 2;
    other.mutable_context().icon_height = 2;
    ASSERT_TRUE(tb::setup(other, quillmere_like_config(), folder.path()));
    // An explicit tooltip replaces the default, which is the app name.
    ASSERT_TRUE(create_tray_settled(other, std::string("Converter")));
    EXPECT_EQ(other.trays.at(0)->options.tooltip, "Converter");
}

// Three separate failures: no state, no icon, and a shell that refuses the tray.
TEST_F(TrayMenu, CreateFailsWithoutStateIconOrShellTray) {
    FakeApp bare;
    // bare has no tray base state, because setup never ran on it.
    EXPECT_FALSE(tb::create_tray(bare)) << "setup has not run";

    set_up();
    // The icon is emptied after setup, so only the icon check can fail here.
    app.mutable_context().icon_rgba = {};
    auto created = tb::create_tray(app);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "asset not found: default window icon");

    FakeApp refusing;
    // Four bytes for one RGBA pixel, matching the 1×1 size set below; static keeps the bytes alive
    // after this test.
    static const unsigned char pixel[4] = {1, 2, 3, 4};
    refusing.mutable_context().icon_rgba = pixel;
    refusing.mutable_context().icon_width = 1;
    refusing.mutable_context().icon_height = 1;
    // With tray_error set, the fake shell refuses the tray, and the test expects its message to
    // come back unchanged.
    refusing.tray_error = "no tray here";
    ASSERT_TRUE(tb::setup(refusing, quillmere_like_config(), folder.path()));
    created = tb::create_tray(refusing);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "no tray here");
}

TEST_F(TrayMenu, AlwaysOnTopSavesAppliesAnnouncesThenRebuilds) {
    set_up_tray();
    std::string file_at_emit;
    // on_emit runs at the moment of the announcement, so the file read here shows whether the save
    // had already happened; the save writes no journal entry to check instead.
    app.on_emit = [&](const std::string&, const nlohmann::json&) {
        file_at_emit = read_file(settings_path(quillmere_like_config()));
    };
    tb::handle_menu_event(app, "always-on-top");
    // Order: the window gets always-on-top, then "settings:changed" is announced, then the menu is
    // rebuilt.
    EXPECT_EQ(journal(), (Entries{"main.always_on_top=1", "event:settings:changed", "tray.menu"}));
    EXPECT_TRUE(settings().alwaysOnTop);
    EXPECT_NE(file_at_emit.find("\"alwaysOnTop\": true"), std::string::npos)
        << "saved before it is announced: " << file_at_emit;
    ASSERT_EQ(app.events.size(), 1u);
    // The payload is the whole settings object, not only the toggled field.
    EXPECT_EQ(app.events[0].second, tb::settings_to_json(settings()));
    // Index 3 in the default menu: show, hide, separator, then always-on-top.
    EXPECT_EQ(menu().at(3), "always-on-top|Always on Top [x]");

    // A second click flips it back, and the window must lose always-on-top too.
    tb::handle_menu_event(app, "always-on-top");
    EXPECT_FALSE(settings().alwaysOnTop);
    EXPECT_FALSE(main->is_always_on_top());
    EXPECT_EQ(menu().at(3), "always-on-top|Always on Top [ ]");
}

TEST_F(TrayMenu, StartMinimisedRegistersLoginStartAndOffShowsTheWindow) {
    set_up_tray();
    tb::handle_menu_event(app, "start-minimised");
    // Drains anything the toggle queued, so the journal below holds the complete sequence.
    app.run_tasks();
    // Turning it on only registers login start; the window is neither shown nor hidden.
    EXPECT_EQ(journal(), (Entries{"autostart.enable", "event:settings:changed", "tray.menu"}))
        << "turning it on leaves the window alone";
    EXPECT_TRUE(settings().startMinimised);
    EXPECT_NE(read_file(settings_path(quillmere_like_config())).find("\"startMinimised\": true"),
              std::string::npos);
    EXPECT_EQ(menu().at(4), "start-minimised|Start Minimised [x]");

    // Cleared so the turn-off sequence is checked on its own.
    app.journal->clear();
    tb::handle_menu_event(app, "start-minimised");
    // The show is queued for the event loop, so it follows the announcement here.
    EXPECT_EQ(journal(), (Entries{"autostart.disable", "event:settings:changed", "tray.menu"}));
    // Only after the queued task runs is the window visible.
    app.run_tasks();
    EXPECT_TRUE(main->is_visible());
    // Index 4: show, hide, separator, always-on-top, start-minimised.
    EXPECT_EQ(menu().at(4), "start-minimised|Start Minimised [ ]");
}

TEST_F(TrayMenu, ToggleWhoseSaveFailsStillAppliesAndAnnounces) {
    set_up_tray();
    const auto path = settings_path(quillmere_like_config());
    const std::string before = read_file(path);
    // 0444; on Windows the read-only attribute.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    tb::handle_menu_event(app, "always-on-top");
    EXPECT_TRUE(settings().alwaysOnTop);
    EXPECT_TRUE(main->is_always_on_top());
    // Two events: the usual "settings:changed", then one notice about the failed save.
    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[0].second.at("alwaysOnTop"), true);
    EXPECT_EQ(app.events[1].first, "settings:notice");  // the failed save, told once
    // The unchanged file shows the save failed, even though the settings in memory and the window
    // changed.
    EXPECT_EQ(read_file(path), before);
}

TEST_F(TrayMenu, ShowHideAndQuitEntries) {
    set_up_tray();
    // Show and hide are queued, so each needs run_tasks before visibility changes.
    tb::handle_menu_event(app, "show");
    app.run_tasks();
    EXPECT_TRUE(main->is_visible());
    tb::handle_menu_event(app, "hide");
    app.run_tasks();
    EXPECT_FALSE(main->is_visible());
    // Quit sets the flag at once; the rest of the sequence runs in tasks, waited for below until
    // an exit code appears.
    tb::handle_menu_event(app, "quit");
    EXPECT_TRUE(app.try_state<tb::QuitFlag>()->value);
    ASSERT_TRUE(wait_running_tasks([&] { return !app.exit_codes.empty(); }));
    EXPECT_EQ(app.exit_codes, std::vector<int>{0});
    // The quit sequence also hides the tray icon.
    EXPECT_FALSE(app.trays.at(0)->is_visible());
}

TEST_F(TrayMenu, CheckForUpdatesStartsACheckAndAnnouncesEachChoiceOnce) {
    set_up_tray();
    // Two clicks, two separate checks; the announcements come at once, while the statuses arrive
    // later.
    tb::handle_menu_event(app, "check-updates");
    tb::handle_menu_event(app, "check-updates");
    // Each requested check runs on its own and reports "updater:status" (here: no updater
    // service) while the announcements come at once.
    ASSERT_TRUE(wait_running_tasks([&] {
        // The journal was cleared while settling, so the start-up check's status is not counted
        // here; two means both requested checks reported.
        int statuses = 0;
        for (const auto& entry : app.journal->entries()) {
            statuses += entry == "event:updater:status" ? 1 : 0;
        }
        return statuses == 2;
    }));
    // Each click is announced once as "tray:check-updates" with a null payload.
    EXPECT_EQ(app.payloads("tray:check-updates"), (std::vector<nlohmann::json>{nullptr, nullptr}));
}

TEST_F(TrayMenu, ApplicationEntriesRaiseTrayActionWithoutTheirPrefix) {
    set_up_tray();
    struct Case {
        std::string id;
        std::optional<std::string> action;  // nothing: no event
    };
    // Only ids that start with lowercase "extra:" raise an action, and each leading "extra:" is
    // removed: "extra:extra:x" gives "x", "extra:a:b" keeps its inner colon as "a:b", and an id
    // made only of prefixes gives "".
    const std::vector<Case> cases = {
        {"extra:open", "open"},    {"extra:extra:x", "x"},  {"extra:", ""},
        {"extra:extra:", ""},      {"extra", std::nullopt}, {"Extra:open", std::nullopt},
        {"version", std::nullopt}, {"", std::nullopt},      {"nonsense", std::nullopt},
        {"extra:a:b", "a:b"},
    };
    for (const auto& c : cases) {
        // Events and journal are cleared per case, so each case is judged only by its own id.
        app.events.clear();
        app.journal->clear();
        tb::handle_menu_event(app, c.id);
        app.run_tasks();
        if (c.action) {
            ASSERT_EQ(app.events.size(), 1u) << c.id;
            EXPECT_EQ(app.events[0].first, "tray:action");
            EXPECT_EQ(app.events[0].second, *c.action) << c.id;
        } else {
            // Emits are journaled as "event:…", so an empty journal also proves no event was
            // raised.
            EXPECT_TRUE(journal().empty()) << c.id;
        }
    }
}

TEST_F(TrayMenu, LeftClickOnReleaseAndDoubleClickShowTheWindow) {
    set_up_tray();
    using E = vessa::TrayIconEvent;
    struct Case {
        E event;
        bool shows;
    };
    // Only a left Click on release and a left DoubleClick show the window; a press, other buttons,
    // and hover kinds do not.
    const std::vector<Case> cases = {
        {{E::Kind::Click, E::Button::Left, E::ButtonState::Up}, true},
        {{E::Kind::Click, E::Button::Left, E::ButtonState::Down}, false},
        {{E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Up}, true},
        {{E::Kind::Click, E::Button::Right, E::ButtonState::Up}, false},
        {{E::Kind::Click, E::Button::Middle, E::ButtonState::Up}, false},
        {{E::Kind::DoubleClick, E::Button::Right, E::ButtonState::Up}, false},
        {{E::Kind::Enter, E::Button::Left, E::ButtonState::Up}, false},
        {{E::Kind::Move, E::Button::Left, E::ButtonState::Up}, false},
        {{E::Kind::Leave, E::Button::Left, E::ButtonState::Up}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Hidden before every case, so visibility afterwards can only come from that event.
        main->hide();
        tb::handle_tray_icon_event(app, cases[i].event);
        app.run_tasks();
        EXPECT_EQ(main->is_visible(), cases[i].shows) << "case " << i;
    }
}

TEST_F(TrayMenu, RebuildWithoutTheIconDoesNothing) {
    // State exists but no tray icon was created, so the rebuild must record nothing.
    set_up();
    tb::rebuild_tray_menu(app);
    EXPECT_TRUE(journal().empty());
}

}  // namespace
}  // namespace quillmere::testing
