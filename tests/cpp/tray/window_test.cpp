// The main window's behaviour: show and hide on the event-loop thread, opacity natively or through
// the page, the start-up show and its watchdog, page loads, close requests, start at login, and
// the quit sequence with its bounded wait for the application's quit hook.
#include "vessa_tray_base/window.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tray_test_support.h"
#include "vessa_tray_base/tray.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using Entries = std::vector<std::string>;

// Adds nothing to TrayBaseTest; it groups the window tests.
class WindowBehaviour : public TrayBaseTest {};

TEST_F(WindowBehaviour, ShowRunsOnTheEventLoopAndBringsTheWindowForward) {
    set_up();
    // The show is posted as a task, so nothing is recorded until run_tasks.
    tb::show_main_window(app);
    EXPECT_TRUE(journal().empty()) << "nothing happens before the event loop runs the task";
    // run_tasks returns how many tasks ran; exactly one here.
    EXPECT_EQ(app.run_tasks(), 1);
    // Not above others: made so briefly around the focus request.
    EXPECT_EQ(journal(), (Entries{"main.unminimize", "main.show", "main.always_on_top=1",
                                  "main.focus", "main.always_on_top=0", "main.opacity=1.000000"}));
    EXPECT_TRUE(main->is_visible());
    EXPECT_FALSE(main->is_always_on_top());
    // window_flags keeps both visible and shown-once, and the watchdog and page-load tests below
    // depend on shown-once.
    EXPECT_TRUE(tb::window_flags(app)->window_visible);
    EXPECT_TRUE(tb::window_flags(app)->window_shown_once);
}

TEST_F(WindowBehaviour, ShowKeepsAWindowThatIsAboveOthersAbove) {
    set_up(quillmere_like_config(), R"({"opacity": 0.5, "alwaysOnTop": true})");
    // Set directly on the window, then the journal is cleared so only the show is checked.
    main->set_always_on_top(true);
    app.journal->clear();
    tb::show_main_window(app);
    app.run_tasks();
    // Already above others, so the show makes no always-on-top switching; the 0.5 opacity comes
    // from the settings file.
    EXPECT_EQ(journal(),
              (Entries{"main.unminimize", "main.show", "main.focus", "main.opacity=0.500000"}));
    EXPECT_TRUE(main->is_always_on_top());
}

TEST_F(WindowBehaviour, ShowAndHideRunAtOnceWhenTheEventLoopRefuses) {
    set_up();
    // With the event loop refusing posts, show and hide run straight away and need no run_tasks.
    app.event_loop_open = false;
    tb::show_main_window(app);
    EXPECT_TRUE(main->is_visible());
    tb::hide_main_window(app);
    EXPECT_FALSE(main->is_visible());
    EXPECT_FALSE(tb::window_flags(app)->window_visible);
    EXPECT_TRUE(tb::window_flags(app)->window_shown_once);
}

TEST_F(WindowBehaviour, ShowWithoutAnyWindowGivesUpAfterItsRetries) {
    // bare has no setup and no window; window_flags still answers for it.
    FakeApp bare;
    const auto start = std::chrono::steady_clock::now();
    tb::show_main_window(bare);
    bare.run_tasks();
    const auto waited = std::chrono::steady_clock::now() - start;
    // Wall time proves the retries actually waited before giving up.
    EXPECT_GE(waited, 45ms) << "five retries 10 ms apart";
    EXPECT_FALSE(tb::window_flags(bare)->window_shown_once);
    EXPECT_FALSE(tb::window_flags(bare)->window_visible);
}

TEST_F(WindowBehaviour, MainWindowIsTheConfiguredLabelElseTheFirstWindow) {
    FakeApp bare;
    // With no windows at all, the lookup gives null.
    EXPECT_EQ(tb::main_window(bare), nullptr);
    auto other = bare.add_window("other");
    EXPECT_EQ(tb::main_window(bare), other) << "no window labelled main: the first one";
    auto main_one = bare.add_window("main");
    // Without state the label looked for is "main", which wins over the earlier "other".
    EXPECT_EQ(tb::main_window(bare), main_one) << "without state the label is main";

    auto config = quillmere_like_config();
    config.main_window_label = "panel";
    // set_up acts on the fixture app, whose "main" already exists; the configured "panel" still
    // wins once added.
    set_up(config);
    auto panel = app.add_window("panel");
    EXPECT_EQ(tb::main_window(app), panel);
}

TEST_F(WindowBehaviour, OpacityIsNativeWhereThePlatformCanElseOnThePage) {
    set_up();
    struct Case {
        double given;
        bool native;
        std::string expected_eval;
    };
    // Native opacity clears the page value with ''; otherwise the page gets the value clamped to
    // 0–1 and written without trailing zeros, so 7.0 gives '1', -2.0 gives '0' and 1.0 gives '1'.
    const std::vector<Case> cases = {
        {0.35, true, "document.documentElement.style.opacity = '';"},
        {0.35, false, "document.documentElement.style.opacity = '0.35';"},
        {0.5, false, "document.documentElement.style.opacity = '0.5';"},
        {1.0, false, "document.documentElement.style.opacity = '1';"},
        {7.0, false, "document.documentElement.style.opacity = '1';"},
        {-2.0, false, "document.documentElement.style.opacity = '0';"},
    };
    for (const auto& c : cases) {
        main->native_opacity = c.native;
        app.journal->clear();
        tb::apply_opacity(app, c.given);
        const auto entries = journal();
        // Two entries each time; only the second, the page script, is compared.
        ASSERT_EQ(entries.size(), 2u) << c.given;
        EXPECT_EQ(entries[1], "main.eval:" + c.expected_eval) << c.given << " native " << c.native;
    }
}

TEST_F(WindowBehaviour, StyleTakesTheFrameOfTheWindowLabelledMain) {
    auto config = quillmere_like_config();
    config.main_window_label = "panel";
    set_up(config);
    app.add_window("panel");
    // Although the configured label is "panel", the "main."-prefixed entries and
    // main->is_decorated() show the styling lands on the window labelled main.
    tb::style_main_window(app);
    EXPECT_EQ(journal(), (Entries{"main.decorations=0", "main.shadow=1"}));
    EXPECT_FALSE(main->is_decorated());
}

TEST_F(WindowBehaviour, StartUpAppliesTheSettingsAndShowsOnceUnlessStartedMinimised) {
    struct Case {
        std::vector<std::string> args;
        std::string settings;
        bool show_on_start;
        bool shown;
        bool notification_area = true;
    };
    // Only the exact "--start-minimised" switch hides ("--start-minimised=1" does not), as do the
    // setting and show_on_start false; with no notification area the minimised cases show anyway.
    const std::vector<Case> cases = {
        {{"quillmere"}, "", true, true},
        {{"quillmere", "--start-minimised"}, "", true, false},
        {{"quillmere", "--start-minimised=1"}, "", true, true},
        {{"quillmere"}, R"({"startMinimised": true})", true, false},
        {{"quillmere"}, "", false, false},
        // With no notification area nothing could bring a hidden window back: it shows.
        {{"quillmere", "--start-minimised"}, "", true, true, false},
        {{"quillmere"}, R"({"startMinimised": true})", true, true, false},
    };
    for (const auto& c : cases) {
        TempDir fresh;
        FakeApp one;
        one.notification_area = c.notification_area;
        one.mutable_context().identifier = "io.example.tray-test";
        auto window = one.add_window("main");
        // The first argument is the program name, as in a real command line.
        one.set_args(c.args);
        auto config = quillmere_like_config();
        config.show_on_start = c.show_on_start;
        if (!c.settings.empty()) {
            write_file(fresh.path() / "io.example.tray-test" / config.settings_file, c.settings);
        }
        ASSERT_TRUE(tb::setup(one, config, fresh.path()));
        tb::apply_window_settings(one);
        one.run_tasks();
        EXPECT_EQ(window->is_visible(), c.shown)
            << c.args.back() << " " << c.settings << " " << c.notification_area;
        const auto entries = one.journal->entries();
        // In every case the first three entries are always-on-top, native opacity and page
        // opacity, in that order.
        ASSERT_GE(entries.size(), 3u);
        EXPECT_EQ(entries[0], "main.always_on_top=0") << "always-on-top applied, also when off";
        EXPECT_EQ(entries[1], "main.opacity=1.000000");
        EXPECT_EQ(entries[2], "main.eval:document.documentElement.style.opacity = '1';");

        // The start-up show happens once.
        window->hide();
        // A second call must leave the window hidden in every case, whether or not the first call
        // showed it.
        tb::apply_window_settings(one);
        one.run_tasks();
        EXPECT_FALSE(window->is_visible());
    }
}

TEST_F(WindowBehaviour, WatchdogShowsAWindowThatWasNotThereForTheFirstShow) {
    FakeApp late;
    late.mutable_context().identifier = "io.example.tray-test";
    // The app starts with no window, so the first show has nothing to show.
    ASSERT_TRUE(tb::setup(late, quillmere_like_config(), folder.path()));
    tb::apply_window_settings(late);
    late.run_tasks();  // the first show finds no window
    EXPECT_FALSE(tb::window_flags(late)->window_shown_once);
    auto window = late.add_window("main");
    const auto start = std::chrono::steady_clock::now();
    bool shown = false;
    // Polls for up to 5 s, running tasks so whatever the watchdog posts gets executed.
    while (!shown && std::chrono::steady_clock::now() - start < 5s) {
        late.run_tasks();
        shown = window->is_visible();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(shown) << "the watchdog re-shows within 1.75 s";
}

TEST_F(WindowBehaviour, PageLoadShowsTheMainWindowOnlyWhileNothingHasShownIt) {
    set_up();
    // Page-level opacity, so a page load must re-send the opacity script.
    main->native_opacity = false;
    auto other = app.add_window("other");
    // A page load in a window other than the main one records nothing.
    tb::on_page_load(app, *other, {"vessa://localhost/index.html", true});
    app.run_tasks();
    EXPECT_TRUE(journal().empty()) << "another window's page";

    tb::on_page_load(app, *main, {"vessa://localhost/index.html", true});
    app.run_tasks();
    EXPECT_TRUE(main->is_visible());
    const auto entries = journal();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[1], "main.eval:document.documentElement.style.opacity = '1';")
        << "the new document gets the page-level opacity again";

    // Hidden after the first show, and the journal cleared, so the reload is checked on its own.
    main->hide();
    app.journal->clear();
    tb::on_page_load(app, *main, {"vessa://localhost/index.html", true});
    app.run_tasks();
    EXPECT_FALSE(main->is_visible()) << "a reload does not show a hidden window again";
}

TEST_F(WindowBehaviour, PageLoadLeavesAMinimisedStartHidden) {
    set_up(quillmere_like_config(), R"({"startMinimised": true})");
    // The setting keeps the window hidden on page load.
    tb::on_page_load(app, *main, {"vessa://localhost/index.html", true});
    app.run_tasks();
    EXPECT_FALSE(main->is_visible());

    // No setup here: the "--start-minimised" switch alone also keeps the window hidden.
    FakeApp switched;
    switched.set_args({"quillmere", "--start-minimised"});
    auto window = switched.add_window("main");
    tb::on_page_load(switched, *window, {"vessa://localhost/index.html", true});
    switched.run_tasks();
    EXPECT_FALSE(window->is_visible());
}

TEST_F(WindowBehaviour, CloseRequestOfTheMainWindowHidesItUntilQuitting) {
    set_up();
    main->show();
    auto other = app.add_window("other");

    // Each dispatch gets a fresh event, so one prevention cannot carry over into the next check.
    auto close = vessa::WindowEvent::close_requested();
    tb::on_window_event(app, *other, close);
    EXPECT_FALSE(close.close_prevented()) << "other windows close normally";

    close = vessa::WindowEvent::close_requested();
    // The main window's close is prevented and a hide is queued; the window stays alive.
    tb::on_window_event(app, *main, close);
    EXPECT_TRUE(close.close_prevented());
    app.run_tasks();
    EXPECT_FALSE(main->is_visible());
    EXPECT_TRUE(main->exists());

    // Once the quit flag is set, the main window closes like any other.
    app.try_state<tb::QuitFlag>()->value = true;
    close = vessa::WindowEvent::close_requested();
    tb::on_window_event(app, *main, close);
    EXPECT_FALSE(close.close_prevented()) << "after Quit the window closes";
}

TEST_F(WindowBehaviour, CloseRequestQuitsWhereNoNotificationAreaCouldBringTheWindowBack) {
    set_up();
    main->show();
    // No notification area: a hidden window could not be brought back, so closing starts the quit
    // sequence instead.
    app.notification_area = false;
    auto close = vessa::WindowEvent::close_requested();
    tb::on_window_event(app, *main, close);
    EXPECT_TRUE(close.close_prevented()) << "the quit sequence closes it";
    EXPECT_TRUE(app.try_state<tb::QuitFlag>()->value);
    ASSERT_TRUE(wait_running_tasks([&] { return !app.exit_codes.empty(); }));
    EXPECT_EQ(app.exit_codes, std::vector<int>{0});
    // The quit sequence itself destroys the window it kept from closing.
    EXPECT_FALSE(main->exists());
}

TEST_F(WindowBehaviour, FocusChangesOfTheMainWindowSetItsVisibility) {
    set_up();
    auto focused = vessa::WindowEvent::focused(true);
    // Focus events alone set the visible flag, true on gain and false on loss.
    tb::on_window_event(app, *main, focused);
    EXPECT_TRUE(tb::window_flags(app)->window_visible);
    auto lost = vessa::WindowEvent::focused(false);
    tb::on_window_event(app, *main, lost);
    EXPECT_FALSE(tb::window_flags(app)->window_visible);
}

TEST_F(WindowBehaviour, StartAtLoginFollowsStartMinimised) {
    set_up();
    // The first call disables login start, because startMinimised is false by default.
    tb::sync_autostart(app);
    state->settings->with([](tb::PersistedSettings& s) { s.startMinimised = true; });
    tb::sync_autostart(app);
    // The fake journals every call, so both calls appear even though the first changes nothing.
    EXPECT_EQ(journal(), (Entries{"autostart.disable", "autostart.enable"}));
}

TEST_F(WindowBehaviour, QuitHookIsTakenOnQuitAndKeptForAnUpdate) {
    set_up();
    std::atomic<int> runs{0};
    std::string thread_name;
    // The hook records its thread's name and counts runs; the name check below needs it to run on
    // a thread named "before-quit".
    tb::set_quit_hook(app, std::make_shared<const tb::QuitHook>([&](vessa::AppHandle&) {
                          char name[16] = {};
                          pthread_getname_np(pthread_self(), name, sizeof name);
                          thread_name = name;
                          ++runs;
                      }));
    // false, as for an update install: the hook runs and stays registered.
    tb::run_quit_hook(app, false);
    tb::run_quit_hook(app, false);
    EXPECT_EQ(runs, 2) << "an update install leaves the hook registered";
#ifndef _WIN32  // winpthreads reads back no name for this thread (left to look into)
    EXPECT_EQ(thread_name, "before-quit");
#endif
    // true, as for Quit: the first call runs and removes the hook, so the second finds nothing to
    // run.
    tb::run_quit_hook(app, true);
    tb::run_quit_hook(app, true);
    EXPECT_EQ(runs, 3) << "Quit takes the hook out";
}

TEST_F(WindowBehaviour, QuitHookThatHangsIsWaitedForAboutFiveSeconds) {
    set_up();
    // Shared and captured by value, so the hook's thread can still read the flag after the test
    // returns.
    auto release = std::make_shared<std::atomic<bool>>(false);
    tb::set_quit_hook(app, std::make_shared<const tb::QuitHook>([release](vessa::AppHandle&) {
                          for (int i = 0; i < 1000 && !*release; ++i) {
                              std::this_thread::sleep_for(10ms);  // sleeps 10 s
                          }
                      }));
    const auto start = std::chrono::steady_clock::now();
    // Returns after about five seconds while the hook is still sleeping; the bounds allow for
    // scheduling.
    tb::run_quit_hook(app, true);
    const auto waited = std::chrono::steady_clock::now() - start;
    *release = true;
    EXPECT_GE(waited, 4500ms);
    EXPECT_LT(waited, 9000ms);
}

TEST_F(WindowBehaviour, QuitRunsTheHookThenDestroysTheWindowHidesTheTrayAndExitsZero) {
    set_up();
    ASSERT_TRUE(create_tray_settled(app));
    std::atomic<bool> hook_ran{false};
    // The hook checks that the quit flag is already set when it runs, and its emit marks its place
    // in the journal.
    tb::set_quit_hook(app, std::make_shared<const tb::QuitHook>([&](vessa::AppHandle& a) {
                          EXPECT_TRUE(a.try_state<tb::QuitFlag>()->value);
                          a.emit_event("hook", nullptr);
                          hook_ran = true;
                      }));
    tb::quit(app);
    EXPECT_TRUE(app.try_state<tb::QuitFlag>()->value);
    ASSERT_TRUE(wait_running_tasks([&] { return !app.exit_codes.empty(); }));
    EXPECT_TRUE(hook_ran);
    // Order: hook, main window destroyed, tray hidden, exit code 0.
    EXPECT_EQ(journal(), (Entries{"event:hook", "main.destroy", "tray.visible=0", "exit=0"}));
    EXPECT_EQ(app.exit_codes, std::vector<int>{0});
    EXPECT_FALSE(state->quit_hook.get()) << "the slot is empty after Quit";
}

}  // namespace
}  // namespace quillmere::testing
