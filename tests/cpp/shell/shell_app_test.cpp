// The portable shell every backend shares (ShellApp), driven through a small backend of this test:
// a task queue as the event loop, recording pages and the support library's recording windows.
#include "shell/shell_app.h"

#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "fake_app.h"
#include "shell/page_link.h"
#include "vessa/single_instance.h"

namespace {

using quillmere::testing::FakeWindow;
using quillmere::testing::Journal;
using vessa::shell::MonitorFacts;
using vessa::shell::PageLink;
using vessa::shell::Point;
using vessa::shell::WindowFacts;

// Records each event sent to it as one "event payload" string in heard, so the tests can compare
// what a page received as plain text.
class TestPage final : public PageLink {
  public:
    explicit TestPage(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    std::vector<std::string> heard;  // "event payload"

  protected:
    // The payload arrives already serialized, so an event with no payload is recorded as "ping
    // null".
    void send_event_impl(const std::string& event, const std::string& payload_json) override {
        heard.push_back(event + " " + payload_json);
    }

  private:
    std::string label_;
};

// A service that writes its start and stop into the journal.
class TestService : public vessa::Service {
  public:
    // A non-empty start_error makes start fail with that text after the attempt is journaled, so
    // failed starts show in the journal too.
    TestService(std::string name, std::shared_ptr<Journal> journal, std::string start_error = {})
        : name_(std::move(name)), journal_(std::move(journal)), error_(std::move(start_error)) {}
    std::string_view name() const override { return name_; }
    vessa::Result<vessa::ServiceStart> start(vessa::AppHandle&) override {
        journal_->add(name_ + ".start");
        if (!error_.empty()) {
            return vessa::Err{error_};
        }
        return vessa::ServiceStart{};
    }
    void stop(vessa::AppHandle&) override { journal_->add(name_ + ".stop"); }

  private:
    std::string name_;
    std::shared_ptr<Journal> journal_;
    std::string error_;
};

// Journals start, stop and stop_listening as separate entries, which lets the wind-down test show
// that stop_listening and stop happen at different points.
class TestInstance final : public vessa::SingleInstance {
  public:
    explicit TestInstance(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    vessa::Result<vessa::ServiceStart> start(vessa::AppHandle&) override {
        journal_->add("instance.start");
        return vessa::ServiceStart{};
    }
    void stop(vessa::AppHandle&) override { journal_->add("instance.stop"); }
    void stop_listening() override { journal_->add("instance.stop_listening"); }

  private:
    std::shared_ptr<Journal> journal_;
};

// Builds one window per label, all loading index.html.
vessa::Context test_context(std::vector<std::string> labels) {
    vessa::Context context;
    context.product_name = "Test";
    context.version = "1.2.3";
    context.identifier = "org.example.test";
    context.app_origin = "vessa://localhost";
    for (auto& label : labels) {
        vessa::WindowConfig window;
        window.label = label;
        window.url = "index.html";
        context.windows.push_back(window);
    }
    // The set admits "main" and "side" from the app origin only. window:frobnicate is listed, so
    // it passes the ACL and then fails as not found. window:hide and dialog:open are not listed,
    // so they fail the ACL.
    context.permissions.identifier = "main";
    context.permissions.windows = {"main", "side"};
    context.permissions.origins = {"vessa://localhost"};
    context.permissions.operations = {"event:listen",
                                      "event:unlisten",
                                      "event:emit",
                                      "event:emit-to",
                                      "window:get-all",
                                      "window:close",
                                      "window:minimize",
                                      "window:maximize",
                                      "window:unmaximize",
                                      "window:toggle-maximize",
                                      "window:destroy",
                                      "window:is-maximized",
                                      "window:is-visible",
                                      "window:is-always-on-top",
                                      "window:title",
                                      "window:inner-size",
                                      "window:outer-position",
                                      "window:current-monitor",
                                      "window:primary-monitor",
                                      "window:monitor-from-point",
                                      "window:cursor-position",
                                      "window:theme",
                                      "window:frobnicate",
                                      "app:version",
                                      "app:shell-version",
                                      "webview:get-all"};
    return context;
}

// The backend of these tests: tasks run when the test drains the queue or the loop runs.
class TestShell final : public vessa::shell::ShellApp {
  public:
    TestShell(vessa::Builder builder, vessa::Context context, std::shared_ptr<Journal> journal)
        : ShellApp(std::move(builder), std::move(context), {"test"}),
          journal_(std::move(journal)) {}
    // Calling shut_down here repeats the closing steps after run has returned, as the wind-down
    // test's journal shows.
    ~TestShell() override { shut_down(); }

    std::optional<std::filesystem::path> known_folder(vessa::KnownFolder) const override {
        return std::nullopt;
    }

    // Runs the queued tasks, including those they queue.
    void drain() {
        // Checks for emptiness on every pass instead of iterating a snapshot, so tasks queued by
        // running tasks also run before drain returns.
        while (!tasks_.empty()) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            task();
        }
    }

    // Throws when no page has the label, for example after lose_window has removed it.
    TestPage& page(const std::string& label) {
        for (auto& page : pages_) {
            if (page->label() == label) {
                return *page;
            }
        }
        throw std::runtime_error("no page " + label);
    }
    // Null if the window does not exist or is not a FakeWindow.
    std::shared_ptr<FakeWindow> window_of(const std::string& label) {
        return std::dynamic_pointer_cast<FakeWindow>(window(label));
    }

    // Answers a page call from `label`'s page and returns its reply.
    vessa::Reply call(const std::string& label, const std::string& command,
                      nlohmann::json args = nlohmann::json::object()) {
        // Starts out as a failure, so a call that gives no reply before page_call returns reads as
        // "no answer".
        vessa::Reply answer{false, "no answer"};
        // The callback writes into the local answer, so only a reply given during page_call is
        // captured.
        vessa::Responder reply(command, [&](vessa::Reply r) { answer = std::move(r); });
        page_call(page(label), vessa::Invoke{command, std::move(args), label, "vessa://localhost"},
                  reply);
        return answer;
    }

    // Takes a window away as a platform would (its page first).
    void lose_window(const std::string& label) {
        // The handle is taken before the page is erased, so window_destroyed still gets it
        // afterwards.
        auto handle = window(label);
        // Removing the page first means deliveries already queued for it find no page, as in
        // HeldEventsForAPageThatWentAreDropped.
        std::erase_if(pages_, [&](const auto& page) { return page->label() == label; });
        window_destroyed(*handle);
    }

    // What window_facts_impl reports for every existing window; tests set these fields to shape
    // the answers to window queries.
    WindowFacts facts;
    std::function<void()> in_loop;  // runs when the loop starts

  protected:
    // Once close_queue_impl has run, posts are refused with false and the task is not kept.
    bool post_impl(std::function<void()> task) override {
        if (closed_) {
            return false;
        }
        tasks_.push_back(std::move(task));
        return true;
    }
    // The main thread is the thread that constructed the shell.
    bool on_main_thread_impl() const override { return std::this_thread::get_id() == thread_; }
    void close_queue_impl() override {
        journal_->add("queue.close");
        closed_ = true;
    }
    void discard_queued_impl() override {
        journal_->add("queue.discard");
        tasks_.clear();
    }
    // Runs in_loop first and then the queued tasks, stopping when a quit code is set or the queue
    // is empty.
    int run_loop_impl() override {
        journal_->add("loop.run");
        if (in_loop) {
            in_loop();
        }
        while (!quit_ && !tasks_.empty()) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            task();
        }
        // Returns -1 when the queue runs dry without an exit call, which in_running_shell would
        // report as a wrong code.
        return quit_.value_or(-1);
    }
    // Only records the code; the loop above checks it before each task.
    void quit_loop_impl(int code) override { quit_ = code; }
    // Creates one FakeWindow and one TestPage per configured window, in configuration order, with
    // a journal entry for each.
    void create_windows_impl() override {
        for (const auto& config : context().windows) {
            journal_->add("window.create " + config.label);
            add_window(std::make_shared<FakeWindow>(config.label, journal_));
            pages_.push_back(std::make_unique<TestPage>(config.label));
        }
    }
    void destroy_windows_impl() override {
        journal_->add("windows.destroy");
        pages_.clear();
    }
    std::vector<PageLink*> pages_impl() override {
        std::vector<PageLink*> pages;
        for (auto& page : pages_) {
            pages.push_back(page.get());
        }
        return pages;
    }
    // Tray creation always fails here, with an error rather than a null icon.
    vessa::Result<std::shared_ptr<vessa::TrayIcon>> create_tray_impl(
        vessa::TrayIconOptions) override {
        return vessa::Err{"no trays here"};
    }
    std::shared_ptr<vessa::TrayIcon> find_tray_impl(std::string_view) override { return nullptr; }
    void remove_trays_impl() override { journal_->add("trays.remove"); }
    // A window that no longer exists gets no facts, so queries about it have nothing to report.
    std::optional<WindowFacts> window_facts_impl(vessa::Window& window) override {
        return window.exists() ? std::optional(facts) : std::nullopt;
    }
    std::vector<MonitorFacts> monitors_impl() override { return {screen_}; }
    std::optional<MonitorFacts> primary_monitor_impl() override { return screen_; }
    // Any negative coordinate has no monitor, which makes monitor-from-point at x -5 answer null.
    std::optional<MonitorFacts> monitor_at_impl(Point point) override {
        if (point.x < 0 || point.y < 0) {
            return std::nullopt;
        }
        return screen_;
    }
    // Logical position; at the window scale of 1.5 it is reported as 15, 30.
    Point cursor_position_impl() override { return {10, 20}; }
    bool prefers_dark_impl() const override { return true; }
    std::string shell_version_impl() const override { return "vessa test"; }

  private:
    std::shared_ptr<Journal> journal_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::unique_ptr<TestPage>> pages_;
    std::thread::id thread_ = std::this_thread::get_id();
    bool closed_ = false;
    std::optional<int> quit_;
    // 800x600 logical at scale 2.0, which the primary-monitor query reports as 1600x1200.
    MonitorFacts screen_{"screen-0", 2.0, {0, 0}, {800, 600}};
};

// A shell in its event loop: `body` runs inside the loop, then the loop ends.
void in_running_shell(std::vector<std::string> labels,
                      const std::function<void(TestShell&)>& body) {
    auto journal = std::make_shared<Journal>();
    TestShell shell(vessa::Builder{}, test_context(std::move(labels)), journal);
    // body runs inside run_loop_impl, and exit(0) then sets the quit code, so the loop returns 0
    // even if tasks are still queued.
    shell.in_loop = [&] {
        body(shell);
        shell.exit(0);
    };
    // run gives an error instead of a code when start-up fails.
    auto code = shell.run();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(code.value(), 0);
}

TEST(ShellApp, HeldEventsGoToTheFirstListenerInOrderAfterItsReply) {
    in_running_shell({"main"}, [](TestShell& shell) {
        // Held events wait for a listener, while plain emit_event drops event 3 because nobody
        // listens yet.
        shell.emit_event_or_hold("news", 1);
        shell.emit_event_or_hold("news", 2);
        shell.emit_event("news", 3);  // not held: lost while nobody listens
        // The reply to listen is the handler id given.
        auto listened = shell.call("main", "event:listen", {{"event", "news"}, {"handler", 7}});
        ASSERT_TRUE(listened.ok) << listened.value;
        EXPECT_EQ(listened.value, 7);
        // Not yet: the page must have the reply first.
        EXPECT_TRUE(shell.page("main").heard.empty());
        // Draining runs the delivery queued after the reply: 1 then 2, and never 3.
        shell.drain();
        EXPECT_EQ(shell.page("main").heard, (std::vector<std::string>{"news 1", "news 2"}));

        // A second listener gets only what comes later.
        shell.call("main", "event:listen", {{"event", "news"}, {"handler", 8}});
        shell.emit_event_or_hold("news", 4);
        shell.drain();
        EXPECT_EQ(shell.page("main").heard,
                  (std::vector<std::string>{"news 1", "news 2", "news 4"}));
    });
}

TEST(ShellApp, HeldEventsForAPageThatWentAreDropped) {
    in_running_shell({"main", "side"}, [](TestShell& shell) {
        shell.emit_event_or_hold("news", "x");
        // side's listen takes the held event and queues its delivery, and side is removed before
        // that delivery runs.
        shell.call("side", "event:listen", {{"event", "news"}, {"handler", 1}});
        shell.lose_window("side");
        shell.drain();  // the queued delivery finds no page; nothing breaks
        EXPECT_TRUE(shell.page("main").heard.empty());
        // Given once: a later listener does not get it again.
        shell.call("main", "event:listen", {{"event", "news"}, {"handler", 1}});
        shell.drain();
        EXPECT_TRUE(shell.page("main").heard.empty());
    });
}

TEST(ShellApp, UnlistenStopsDeliveryAndEmitToReachesOnlyItsTarget) {
    in_running_shell({"main", "side"}, [](TestShell& shell) {
        // Both pages use handler 1, which does not clash between pages.
        shell.call("main", "event:listen", {{"event", "ping"}, {"handler", 1}});
        shell.call("side", "event:listen", {{"event", "ping"}, {"handler", 1}});
        // emit-to delivers at once, before any drain, and only to the target page.
        ASSERT_TRUE(shell
                        .call("main", "event:emit-to",
                              {{"event", "ping"}, {"target", "side"}, {"payload", {{"n", 1}}}})
                        .ok);
        EXPECT_TRUE(shell.page("main").heard.empty());
        EXPECT_EQ(shell.page("side").heard, (std::vector<std::string>{R"(ping {"n":1})"}));

        // eventId 1 removes side's listener only; main keeps its handler 1.
        ASSERT_TRUE(shell.call("side", "event:unlisten", {{"eventId", 1}}).ok);
        shell.call("main", "event:emit", {{"event", "ping"}});
        // With no payload given, the page hears null.
        EXPECT_EQ(shell.page("main").heard, (std::vector<std::string>{"ping null"}));
        EXPECT_EQ(shell.page("side").heard.size(), 1U);

        // A new document forgets the listeners of the old one.
        shell.page("main").reset_listeners();
        shell.emit_event("ping", 2);
        // The count stays at 1: after reset the page has no listeners, so nothing is delivered.
        EXPECT_EQ(shell.page("main").heard.size(), 1U);
    });
}

TEST(ShellApp, RejectsShellOperationsWithMissingOrWrongArguments) {
    struct Case {
        std::string command;
        nlohmann::json args;
        std::string rejection;
    };
    // Wrongly typed fields count as missing: a numeric event, a string handler or a string
    // eventId. An empty target is handled like no target. An unknown label is named in the error,
    // and unlisted commands fail the ACL before any name lookup.
    const std::vector<Case> cases = {
        {"event:listen", {{"event", "x"}}, "event:listen needs an event name and a handler id"},
        {"event:listen",
         {{"event", 1}, {"handler", 1}},
         "event:listen needs an event name and a handler id"},
        {"event:listen",
         {{"event", "x"}, {"handler", "1"}},
         "event:listen needs an event name and a handler id"},
        {"event:unlisten", {{"eventId", "1"}}, "event:unlisten needs an eventId"},
        {"event:emit", {{"payload", 1}}, "event:emit needs an event name"},
        {"event:emit-to", {{"event", "x"}}, "event:emit-to needs a target label"},
        {"event:emit-to", {{"event", "x"}, {"target", ""}}, "event:emit-to needs a target label"},
        {"window:minimize", {{"label", "nope"}}, "window not found: nope"},
        {"window:title", {{"label", "nope"}}, "window not found: nope"},
        {"window:frobnicate", nlohmann::json::object(), "Command window:frobnicate not found"},
        {"window:hide", nlohmann::json::object(), "Command window:hide not allowed by ACL"},
        {"dialog:open", nlohmann::json::object(), "Command dialog:open not allowed by ACL"},
    };
    in_running_shell({"main"}, [&](TestShell& shell) {
        for (const auto& c : cases) {
            auto reply = shell.call("main", c.command, c.args);
            EXPECT_FALSE(reply.ok) << c.command << " " << c.args.dump();
            EXPECT_EQ(reply.value, c.rejection) << c.command << " " << c.args.dump();
        }
    });
}

TEST(ShellApp, WindowActionsReachTheNamedWindowOrTheCaller) {
    struct Case {
        std::string command;
        nlohmann::json args;
        std::string recorded;
    };
    const std::vector<Case> cases = {
        {"window:minimize", nlohmann::json::object(), "main.minimize"},
        {"window:maximize", {{"label", "side"}}, "side.maximize"},
        {"window:unmaximize", {{"label", 5}}, "main.unmaximize"},  // not a label: the caller
        {"window:toggle-maximize", nlohmann::json::object(), "main.toggle_maximize"},
        {"window:close", {{"label", "side"}}, "side.close"},
        {"window:destroy", {{"label", "side"}}, "side.destroy"},
    };
    // Built directly rather than through in_running_shell, so the test keeps the journal for the
    // checks after run.
    auto journal = std::make_shared<Journal>();
    TestShell shell(vessa::Builder{}, test_context({"main", "side"}), journal);
    shell.in_loop = [&] {
        // Clearing the journal drops the window-creation entries, so only what the calls record
        // remains.
        journal->clear();
        for (const auto& c : cases) {
            auto reply = shell.call("main", c.command, c.args);
            EXPECT_TRUE(reply.ok) << c.command << ": " << reply.value;
            // Window actions reply with null on success.
            EXPECT_EQ(reply.value, nullptr) << c.command;
        }
        shell.exit(0);
    };
    ASSERT_TRUE(shell.run());
    std::vector<std::string> recorded;
    for (const auto& entry : journal->entries()) {
        // Window entries are kept by their label prefix, and they must appear in the same order as
        // the cases.
        if (entry.starts_with("main.") || entry.starts_with("side.")) {
            recorded.push_back(entry);
        }
    }
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        expected.push_back(c.recorded);
    }
    EXPECT_EQ(recorded, expected);
}

TEST(ShellApp, WindowQueriesAnswerInPhysicalPixels) {
    in_running_shell({"main", "side"}, [](TestShell& shell) {
        shell.facts.maximized = true;
        shell.facts.title = "Quill";
        shell.facts.scale = 1.5;
        // Window scale 1.5 turns logical values into physical ones: 100x51 becomes 150x76 (76.5 is
        // not rounded up), -10,4 becomes -15,6, and the cursor at 10,20 becomes 15,30. Monitors
        // use their own scale instead: "left" at 1.0 is unchanged, and the primary 800x600 at 2.0
        // becomes 1600x1200.
        shell.facts.inner_size = {100, 51};
        shell.facts.outer_position = {-10, 4};
        shell.facts.has_monitor = true;
        shell.facts.monitor = {"left", 1.0, {0, 0}, {1024, 768}};
        // Always-on-top is read from the window itself, not from facts; nothing here makes the
        // window visible, so is-visible answers false.
        shell.window_of("main")->set_always_on_top(true);
        const std::vector<std::pair<std::string, nlohmann::json>> cases = {
            {"window:is-maximized", true},
            {"window:is-visible", false},
            {"window:is-always-on-top", true},
            {"window:title", "Quill"},
            {"window:inner-size", {{"width", 150}, {"height", 76}}},
            {"window:outer-position", {{"x", -15}, {"y", 6}}},
            {"window:current-monitor",
             {{"name", "left"},
              {"scaleFactor", 1.0},
              {"position", {{"x", 0}, {"y", 0}}},
              {"size", {{"width", 1024}, {"height", 768}}}}},
            {"window:primary-monitor",
             {{"name", "screen-0"},
              {"scaleFactor", 2.0},
              {"position", {{"x", 0}, {"y", 0}}},
              {"size", {{"width", 1600}, {"height", 1200}}}}},
            {"window:cursor-position", {{"x", 15}, {"y", 30}}},
            {"window:theme", "dark"},
            {"window:get-all", {"main", "side"}},
            {"webview:get-all", {"main", "side"}},
            {"app:version", "1.2.3"},
            {"app:shell-version", "vessa test"},
        };
        for (const auto& [command, expected] : cases) {
            auto reply = shell.call("main", command);
            EXPECT_TRUE(reply.ok) << command << ": " << reply.value;
            EXPECT_EQ(reply.value, expected) << command;
        }
        // x -5 is outside every monitor in monitor_at_impl, so the answer is null, not an error.
        auto nowhere = shell.call("main", "window:monitor-from-point", {{"x", -5}, {"y", 0}});
        EXPECT_EQ(nowhere.value, nullptr);
        // With has_monitor false, the current-monitor query answers null.
        shell.facts.has_monitor = false;
        EXPECT_EQ(shell.call("main", "window:current-monitor").value, nullptr);
    });
}

TEST(ShellApp, WindsDownInOrderAndReleasesTheInstanceLockLast) {
    auto journal = std::make_shared<Journal>();
    vessa::Builder builder;
    builder.service(std::make_shared<TestInstance>(journal))
        .service(std::make_shared<TestService>("opener", journal))
        .service(std::make_shared<TestService>("updater", journal))
        .setup([journal](vessa::AppHandle& app) -> vessa::Result<vessa::Done> {
            journal->add("setup");
            app.exit(3);  // before the loop: run returns at once with this code
            return vessa::Done{};
        });
    {
        TestShell shell(std::move(builder), test_context({"main"}), journal);
        auto code = shell.run();
        ASSERT_TRUE(code) << code.error();
        EXPECT_EQ(code.value(), 3);
        journal->add("run returned");
    }
    // Services start in registration order, then windows are created and setup runs. On the way
    // down the queue closes, services stop in reverse, the instance stops listening, and trays and
    // windows go. instance.stop comes only from the destructor, after run has returned.
    EXPECT_EQ(
        journal->entries(),
        (std::vector<std::string>{
            "instance.start", "opener.start", "updater.start", "window.create main", "setup",
            "queue.close", "updater.stop", "opener.stop", "instance.stop_listening", "trays.remove",
            "windows.destroy", "run returned",
            // The destructor: the same steps again find nothing left to stop.
            "queue.close", "queue.discard", "trays.remove", "windows.destroy", "instance.stop"}));
}

TEST(ShellApp, AFailedStartStopsWhatHadStartedInReverse) {
    struct Case {
        bool service_fails;
        std::vector<std::string> journal;
        std::string error;
    };
    // If updater fails to start, only the already started opener is stopped and no window is made.
    // If setup fails, trays and windows are removed first and then both services stop in reverse.
    // A service error is prefixed with the service name; a setup error is passed through as is.
    const std::vector<Case> cases = {
        {true, {"opener.start", "updater.start", "opener.stop"}, "updater: no network"},
        {false,
         {"opener.start", "updater.start", "window.create main", "setup", "trays.remove",
          "windows.destroy", "updater.stop", "opener.stop"},
         "setup failed"},
    };
    for (const auto& c : cases) {
        auto journal = std::make_shared<Journal>();
        vessa::Builder builder;
        builder.service(std::make_shared<TestService>("opener", journal))
            .service(std::make_shared<TestService>("updater", journal,
                                                   c.service_fails ? "no network" : ""))
            .setup([journal](vessa::AppHandle&) -> vessa::Result<vessa::Done> {
                journal->add("setup");
                return vessa::Err{"setup failed"};
            });
        TestShell shell(std::move(builder), test_context({"main"}), journal);
        auto code = shell.run();
        ASSERT_FALSE(code);
        EXPECT_EQ(code.error(), c.error);
        EXPECT_EQ(journal->entries(), c.journal);
        // Either way no window is left after the failed run.
        EXPECT_TRUE(shell.windows().empty());
    }
}

TEST(ShellApp, TheLastWindowGoneEndsTheLoopWithStatusZero) {
    auto journal = std::make_shared<Journal>();
    vessa::Builder builder;
    std::vector<std::string> seen;
    // Records the label of each window that reports a Destroyed event.
    builder.on_window_event([&](vessa::AppHandle&, vessa::Window& window, vessa::WindowEvent& e) {
        if (e.kind() == vessa::WindowEvent::Kind::Destroyed) {
            seen.push_back(window.label());
        }
    });
    TestShell shell(std::move(builder), test_context({"main", "side"}), journal);
    shell.in_loop = [&] {
        shell.lose_window("side");
        EXPECT_EQ(shell.windows().size(), 1U);
        // Losing the last window ends the loop with 0 although in_loop never calls exit.
        shell.lose_window("main");
    };
    auto code = shell.run();
    ASSERT_TRUE(code);
    EXPECT_EQ(code.value(), 0);
    // Destroyed events arrive in the order the windows went.
    EXPECT_EQ(seen, (std::vector<std::string>{"side", "main"}));
}

}  // namespace
