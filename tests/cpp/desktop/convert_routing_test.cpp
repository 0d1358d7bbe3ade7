// pdf_convert and pdf_cancel through the command table: arguments decoded on the calling thread,
// batches run on the serial worker one after another, cancellation answered during a batch.
// The batch itself talks to a scripted host run by the real node.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "app/command_table.h"
#include "app_runtime.h"
#include "commands/app_settings.h"
#include "fake_desktop_services.h"
#include "router.h"
#include "test_files.h"
#include "vessa_tray_base/tray_base_state.h"

namespace quillmere {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::DesktopApp;
using testing::eventually;
using testing::TempDir;
namespace fs = std::filesystem;
namespace tb = vessa::tray_base;

// One call's answer as it arrives from whichever thread answers it.
struct PendingAnswer {
    // Guards reply, thread and events_before, which the responder writes from whichever thread
    // answers while the test thread polls.
    std::mutex mutex;
    std::optional<vessa::Reply> reply;
    // Compared with the test thread's id to tell answers sent from the worker from those sent at
    // once.
    std::thread::id thread;
    std::size_t events_before = 0;  // events emitted when the answer came

    bool answered() {
        std::lock_guard lock(mutex);
        return reply.has_value();
    }
    vessa::Reply get() {
        std::lock_guard lock(mutex);
        // Dereferences without a check, so callers must first see answered() return true.
        return *reply;
    }
};

class ConvertRouting : public ::testing::Test {
  protected:
    void SetUp() override {
        // Gives the PdfHost a root whose sidecar folder holds the scripted converter as host.mjs.
        fs::create_directories(tmp_.path() / "host" / "sidecar");
        fs::copy_file(fs::path(QUILLMERE_FAKE_HOSTS_DIR) / "converter.mjs",
                      tmp_.path() / "host" / "sidecar" / "host.mjs");
        PdfHostOptions options;
        options.ready_timeout = 10s;
        options.reply_timeout = 10s;
        // Points at a folder this fixture never creates.
        options.package_source_dir = tmp_.path() / "no-package" / "src";
        auto host =
            std::shared_ptr<SharedPdfHost>(new SharedPdfHost{{}, PdfHost(std::move(options))});
        host->host.set_root(tmp_.path() / "host");
        // The same runtime object is later handed to manage, so tests can reach its passwords
        // through runtime_.
        runtime_ = std::make_shared<AppRuntime>(
            AppRuntime{std::make_shared<std::atomic<bool>>(false), host});
        // Settings live under config in the temp folder; setup stops the test if the tray base
        // state cannot be created.
        auto tray = tb::create_tray_base_state(quillmere_tray_base_config(), tmp_.path() / "config",
                                               "io.test");
        ASSERT_TRUE(tray) << tray.error();
        tray_ = tray.value();
    }

    // pdf_convert needs both states managed. The first test manages them one at a time to see each
    // rejection.
    void manage_all() {
        app_.manage(runtime_);
        app_.manage(tray_);
    }

    // Dispatches one call the way the shell does; the answer may come later, from the worker.
    std::shared_ptr<PendingAnswer> send(const std::string& command, json args) {
        // Shared with the responder lambda so the answer outlives this call when the worker
        // answers later.
        auto pending = std::make_shared<PendingAnswer>();
        vessa::Responder reply(command, [this, pending](vessa::Reply r) {
            // The event count is read before the lock is taken, giving how many events existed
            // when the answer arrived.
            const std::size_t events = app_.events().size();
            std::lock_guard lock(pending->mutex);
            pending->reply = std::move(r);
            pending->thread = std::this_thread::get_id();
            pending->events_before = events;
        });
        // Sent as the main window from the app origin, the pair the permission set accepts.
        vessa::Invoke call{command, std::move(args), "main", "vessa://localhost"};
        vessa::dispatch_app_command(handler_, app_, call, reply);
        return pending;
    }

    json convert_args(const std::vector<std::string>& files) const {
        return {{"payload", {{"files", files}, {"outDir", (tmp_.path() / "out").string()}}}};
    }

    // A "PDF" for the scripted host that waits for `release` to exist before it converts.
    std::string held_pdf(const std::string& name, const fs::path& release) const {
        const fs::path path = tmp_.path() / "in" / name;
        // The scripted host reads the file as JSON. holdUntil names a file whose appearance lets
        // the conversion go on, so the test decides when a batch may finish.
        testing::write_file(path, json{{"holdUntil", release.string()}}.dump());
        return path.string();
    }
    std::string quick_pdf(const std::string& name) const {
        const fs::path path = tmp_.path() / "in" / name;
        // An empty JSON object gives the host nothing to wait for.
        testing::write_file(path, "{}");
        return path.string();
    }

    // Position of the first "pdf:progress" event with `status` for `pdf`, if any.
    std::optional<std::size_t> progress_at(const std::string& status, const std::string& pdf) {
        // Copied, so the scan is not disturbed by events the worker adds meanwhile.
        const auto events = app_.events();
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto& [name, payload] = events[i];
            if (name == "pdf:progress" && payload.at("status") == status &&
                payload.at("pdfPath") == pdf) {
                return i;
            }
        }
        return std::nullopt;
    }

    TempDir tmp_{"quillmere-routing"};
    DesktopApp app_;
    // One serial worker shared with the command handler, so queued batches run one at a time.
    std::shared_ptr<SerialWorker> worker_ = std::make_shared<SerialWorker>();
    // Built from worker_, so worker_ must stay declared above it; member order decides
    // initialization order.
    vessa::CommandHandler handler_ = make_command_handler(worker_);
    std::shared_ptr<AppRuntime> runtime_;
    std::shared_ptr<tb::TrayBaseState> tray_;
};

TEST_F(ConvertRouting, InjectedStatesAndThePayloadAreCheckedBeforeAnythingRuns) {
    auto rejected = [](const std::shared_ptr<PendingAnswer>& answer) {
        // Rejections are sent synchronously, so answered() must already be true when send returns.
        EXPECT_TRUE(answer->answered());  // at once, on the calling thread
        EXPECT_FALSE(answer->get().ok);
        return answer->get().value.get<std::string>();
    };
    // States are checked in field order, runtime then tray; each is reported only once the one
    // before it is managed.
    const std::string not_managed =
        "state not managed for field `{}` on command `pdf_convert`. You must call `.manage()` "
        "before using this command";
    auto named = [&](const std::string& field) {
        std::string text = not_managed;
        return text.replace(text.find("{}"), 2, field);
    };
    EXPECT_EQ(rejected(send("pdf_convert", json::object())), named("runtime"));
    EXPECT_EQ(rejected(send("pdf_cancel", json::object())),
              "state not managed for field `runtime` on command `pdf_cancel`. You must call "
              "`.manage()` before using this command");
    app_.manage(runtime_);
    // With runtime managed, the missing tray is reported even though these arguments are valid.
    EXPECT_EQ(rejected(send("pdf_convert", convert_args({}))), named("tray"));
    app_.manage(tray_);

    const std::string lead = "invalid args `payload` for command `pdf_convert`: ";
    // Argument errors are reached only once both states are managed.
    EXPECT_EQ(rejected(send("pdf_convert", json::object())),
              lead + "command pdf_convert missing required key payload");
    // For an empty payload object only the prefix and the mention of files are pinned, not the
    // rest of the text.
    const std::string empty = rejected(send("pdf_convert", json{{"payload", json::object()}}));
    EXPECT_EQ(empty.rfind(lead, 0), 0u) << empty;
    EXPECT_NE(empty.find("`files`"), std::string::npos) << empty;
    EXPECT_EQ(rejected(send("pdf_convert", json{{"payload", {{"files", "/a.pdf"}}}})),
              lead + "invalid type: string \"/a.pdf\", expected a list of paths in field `files`");
    // A list payload must hold one or two items, files then an optional outDir; zero or three
    // items are refused by length.
    EXPECT_EQ(rejected(send("pdf_convert", json{{"payload", json::array()}})),
              lead + "invalid length 0, expected `files` and an optional `outDir`");
    EXPECT_EQ(rejected(send("pdf_convert", json{{"payload", {json::array(), nullptr, 3}}})),
              lead + "invalid length 3, expected `files` and an optional `outDir`");
    // None of the rejected calls emitted an event.
    EXPECT_TRUE(app_.events().empty());
}

TEST_F(ConvertRouting, BatchesRunOnTheWorkerAndAnswerAfterTheirLastEvent) {
    manage_all();
    const std::string pdf = quick_pdf("one.pdf");
    // A list payload is read by position: files, then the output folder.
    auto answer =
        send("pdf_convert", json{{"payload", {{pdf}, (tmp_.path() / "listed").string()}}});
    // The answer comes from the worker, so the test waits for it instead of checking at once.
    ASSERT_TRUE(eventually([&] { return answer->answered(); }));
    const vessa::Reply reply = answer->get();
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value.at("ok"), true);
    EXPECT_EQ(reply.value.at("outDir"), (tmp_.path() / "listed").string());
    EXPECT_EQ(reply.value.at("results").at(0).at("outPath"),
              (tmp_.path() / "listed" / "one.txt").string());
    EXPECT_TRUE(fs::exists(tmp_.path() / "listed" / "one.txt"));
    // Answered off the test thread, which shows the batch ran on the worker.
    EXPECT_NE(answer->thread, std::this_thread::get_id());
    // settings:changed, running, done: all out before the answer.
    EXPECT_EQ(answer->events_before, 3u);
    EXPECT_EQ(app_.events().size(), 3u);

    // An empty file list is not an argument error; it is answered with ok false and a message in
    // the value.
    auto empty = send("pdf_convert", json{{"payload", {{"files", json::array()}}}});
    ASSERT_TRUE(eventually([&] { return empty->answered(); }));
    EXPECT_EQ(empty->get().value, json({{"ok", false}, {"error", "No PDF files selected."}}));
}

TEST_F(ConvertRouting, ASecondBatchStartsOnlyAfterTheFirstHasAnswered) {
    manage_all();
    const fs::path release = tmp_.path() / "release";
    const std::string held = held_pdf("held.pdf", release);
    const std::string quick = quick_pdf("quick.pdf");
    auto first = send("pdf_convert", convert_args({held}));
    auto second = send("pdf_convert", convert_args({quick}));
    // Neither call is answered straight after sending: the first is held by its file and the
    // second is queued behind it.
    EXPECT_FALSE(first->answered());
    EXPECT_FALSE(second->answered());
    // The held file's running event shows the first batch is in progress before the checks below.
    ASSERT_TRUE(eventually([&] { return progress_at("running", held).has_value(); }));

    // The other commands are served meanwhile.
    auto state = send("app_get_state", json::object());
    // app_get_state answers at once on the calling thread while the worker is busy.
    ASSERT_TRUE(state->answered());
#ifdef _WIN32
    EXPECT_EQ(state->get().value.at("platform"), "windows");
#else
    EXPECT_EQ(state->get().value.at("platform"), "linux");
#endif
    // The quick file has not started, so the second batch is still waiting behind the first.
    EXPECT_FALSE(progress_at("running", quick).has_value());
    EXPECT_FALSE(second->answered());

    // Creating the release file lets the held conversion finish, which frees the worker for the
    // second batch.
    testing::write_file(release, "");
    ASSERT_TRUE(eventually([&] { return second->answered(); }));
    ASSERT_TRUE(first->answered());
    EXPECT_EQ(first->get().value.at("results").at(0).at("ok"), true);
    EXPECT_EQ(second->get().value.at("results").at(0).at("ok"), true);
    // Every event of the second batch came after the first batch's answer.
    const auto quick_running = progress_at("running", quick);
    ASSERT_TRUE(quick_running.has_value());
    // first->events_before is the event count when the first answer arrived, so a running index at
    // or above it means the second batch began after that answer.
    EXPECT_GE(*quick_running, first->events_before);
    EXPECT_GT(second->events_before, first->events_before);
}

// The "layout" setting reaches the host in the page's preview and in the window's batch: the
// requests ask for the text as printed only while it is true.
TEST_F(ConvertRouting, TheLayoutSettingReachesPreviewAndBatchRequests) {
    manage_all();
    const fs::path pdf = tmp_.path() / "in" / "echo.pdf";
    testing::write_file(pdf, R"({"echo": true})");
    // Only JSON true turns layout on; false and the string "yes" both give false. True comes again
    // at the end to show the setting turns back on.
    for (const json& layout : {json(true), json(false), json("yes"), json(true)}) {
        SCOPED_TRACE(layout.dump());
        const bool wanted = layout == true;
        tb::update_settings(*tray_, json{{"layout", layout}});
        auto preview = send("pdf_preview", {{"pdfPath", pdf.string()}});
        ASSERT_TRUE(eventually([&] { return preview->answered(); }));
        ASSERT_TRUE(preview->get().ok) << preview->get().value.dump();
        // With echo set, the scripted host's text is JSON read back here; a missing layout key
        // counts as false.
        const json previewed = json::parse(preview->get().value.at("text").get<std::string>());
        EXPECT_EQ(previewed.value("layout", false), wanted) << previewed.dump();

        // The old output is removed so the read below sees this round's file, not the last one.
        fs::remove(tmp_.path() / "out" / "echo.txt");
        auto batch = send("pdf_convert", convert_args({pdf.string()}));
        ASSERT_TRUE(eventually([&] { return batch->answered(); }));
        const json converted = json::parse(testing::read_file(tmp_.path() / "out" / "echo.txt"));
        EXPECT_EQ(converted.value("layout", false), wanted) << converted.dump();
    }
}

TEST_F(ConvertRouting, CancelIsAnsweredAtOnceWhileABatchRuns) {
    manage_all();
    const fs::path release = tmp_.path() / "release";
    const std::string held = held_pdf("held.pdf", release);
    const std::string next = quick_pdf("next.pdf");
    const std::string last = quick_pdf("last.pdf");
    auto batch = send("pdf_convert", convert_args({held, next, last}));
    ASSERT_TRUE(eventually([&] { return progress_at("running", held).has_value(); }));

    // The cancel is handled on the calling thread, not queued behind the running batch.
    auto cancel = send("pdf_cancel", json::object());
    ASSERT_TRUE(cancel->answered());
    EXPECT_EQ(cancel->get().value, json({{"ok", true}}));
    EXPECT_EQ(cancel->thread, std::this_thread::get_id());
    // The batch stays open until its held file is released.
    EXPECT_FALSE(batch->answered());

    testing::write_file(release, "");
    ASSERT_TRUE(eventually([&] { return batch->answered(); }));
    const json answer = batch->get().value;
    EXPECT_EQ(answer.at("cancelled"), true);
    // The results hold the held file, finished, and next, marked Cancelled. Last never starts and
    // gets no result and no progress event.
    ASSERT_EQ(answer.at("results").size(), 2u);
    EXPECT_EQ(answer.at("results").at(0).at("ok"), true);
    EXPECT_EQ(answer.at("results").at(1),
              json({{"ok", false}, {"pdfPath", next}, {"error", "Cancelled."}}));
    EXPECT_FALSE(progress_at("running", last).has_value());
    EXPECT_FALSE(progress_at("cancelled", last).has_value());
}

TEST_F(ConvertRouting, APasswordAnswerReachesItsWaitingQuestionOnce) {
    manage_all();
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> id{0};
    // ask blocks until it is answered, so it runs on its own thread. The callback records the
    // request id it is shown and returns true.
    auto asked = std::async(std::launch::async, [&] {
        return runtime_->passwords->ask("/in/locked.pdf", false, cancel, [&](const json& q) {
            id = q.at("requestId").get<std::uint64_t>();
            return true;
        });
    });
    // id stays 0 until the callback stores one, so this waits until the question has been posted.
    ASSERT_TRUE(eventually([&] { return id.load() != 0; }));

    auto rejected = [this](json args) {
        auto answer = send("pdf_password", std::move(args));
        EXPECT_TRUE(answer->answered() && !answer->get().ok);
        return answer->get().value.get<std::string>();
    };
    const std::string lead = "invalid args `{}` for command `pdf_password`: invalid type: ";
    auto invalid = [&](const std::string& key, const std::string& rest) {
        std::string text = lead;
        return text.replace(text.find("{}"), 2, key) + rest;
    };
    // A requestId sent as text is refused by type, and the waiting question is left alone.
    EXPECT_EQ(rejected({{"requestId", std::to_string(id.load())}, {"password", "pw"}}),
              invalid("requestId", "string \"" + std::to_string(id.load()) +
                                       "\", expected an integer of at least 0"));
    EXPECT_EQ(rejected({{"requestId", id.load()}, {"password", 5}}),
              invalid("password", "number `5`, expected a string or null"));
    // The question is still waiting after both bad calls.
    EXPECT_EQ(asked.wait_for(0s), std::future_status::timeout);

    auto answered = send("pdf_password", {{"requestId", id.load()}, {"password", "pw"}});
    ASSERT_TRUE(answered->answered());
    EXPECT_EQ(answered->get().value, json({{"ok", true}}));
    const auto password = asked.get();
    ASSERT_TRUE(password.has_value());
    EXPECT_EQ(password->reveal(), "pw");

    // A second answer to the same id finds the question ended and gets ok false, so only the first
    // answer is delivered.
    auto late = send("pdf_password", {{"requestId", id.load()}, {"password", nullptr}});
    EXPECT_EQ(late->get().value,
              json({{"ok", false}, {"error", "This password question has ended."}}));
}

}  // namespace
}  // namespace quillmere
