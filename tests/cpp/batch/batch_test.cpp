// The page command pdf_convert and pdf_cancel against a scripted host run by the real node, with
// the real settings store in a temporary folder.
#include "commands/batch.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/pdf_convert.h"
#include "app/setup.h"
#include "app_runtime.h"
#include "batch_support.h"
#include "commands/app_settings.h"
#include "vessa_tray_base/tray_base_state.h"

namespace quillmere {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::RecordingApp;
using testing::TempDir;
namespace fs = std::filesystem;
namespace tb = vessa::tray_base;

// The text every file is expected to fail with when no node can be found on the PATH the host is
// started with.
constexpr const char* kNodeMissing =
    "Node.js not found on PATH. Install Node 22.13 or newer to run PDF extraction.";

// Each test gets a temporary folder holding a host root whose sidecar/host.mjs is the scripted
// converter, a runtime around one shared PdfHost, a tray state whose settings live under config,
// and a recording app with a Documents folder.
class Batch : public ::testing::Test {
  protected:
    void SetUp() override {
        // make_runtime points the host at root(), where it looks for sidecar/host.mjs; copying the
        // converter there is what makes the real node run the scripted host.
        fs::create_directories(root() / "sidecar");
        fs::copy_file(fs::path(QUILLMERE_FAKE_HOSTS_DIR) / "converter.mjs",
                      root() / "sidecar" / "host.mjs");
        runtime_ = make_runtime(options());
        auto tray = tb::create_tray_base_state(quillmere_tray_base_config(), tmp_.path() / "config",
                                               "io.quillmere.test");
        // ASSERT in SetUp stops the test here, so no test body runs with a null tray_.
        ASSERT_TRUE(tray) << tray.error();
        tray_ = tray.value();
        // Batches given no output folder and no saved one fall back to a folder under this path.
        app_.documents = tmp_.path() / "Documents";
    }

    fs::path root() const { return tmp_.path() / "host"; }
    fs::path out() const { return tmp_.path() / "out"; }

    // Short limits; the package source folder points at an empty place so that only the
    // scripted host is ever found.
    PdfHostOptions options() const {
        PdfHostOptions o;
        o.ready_timeout = 10s;
        o.reply_timeout = 10s;
        o.package_source_dir = tmp_.path() / "no-package" / "src";
        return o;
    }

    AppRuntime make_runtime(PdfHostOptions o) const {
        // The host is moved into a SharedPdfHost held by shared_ptr, so the batch, pdf_cancel and
        // stop_app_work all reach the same host and its lock.
        auto host = std::shared_ptr<SharedPdfHost>(new SharedPdfHost{{}, PdfHost(std::move(o))});
        host->host.set_root(root());
        // The cancel flag is a shared atomic that starts false, so pdf_cancel on one thread is
        // seen by a batch running on another.
        return AppRuntime{std::make_shared<std::atomic<bool>>(false), host};
    }

    // A "PDF" for the scripted host: `how` says how it answers (see converter.mjs).
    std::string pdf(const std::string& name, const json& how = json::object()) const {
        // The file's content is the JSON instruction for the scripted host, not PDF data; every
        // input lives under in/, and the default instruction is "{}".
        const fs::path path = tmp_.path() / "in" / name;
        testing::write_file(path, how.dump());
        return path.string();
    }

    std::string out_file(const std::string& name) const { return (out() / name).string(); }

    // A missing out_dir leaves the folder to be chosen from the saved setting or, failing that,
    // from Documents.
    json convert(const std::vector<std::string>& files,
                 std::optional<std::string> out_dir = std::nullopt) {
        return pdf_convert(app_, runtime_, *tray_, ConvertPayload{files, std::move(out_dir)});
    }

    json convert_into_subfolders(const std::vector<std::string>& files,
                                 const std::vector<std::string>& subfolders) {
        // One subfolder per file, matched by position; a count that differs fails the whole batch.
        ConvertPayload payload{files, out().string()};
        payload.subfolders = subfolders;
        return pdf_convert(app_, runtime_, *tray_, payload);
    }

    // Condenses each progress event to "status index", e.g. "done 2", so whole sequences can be
    // compared at once.
    std::vector<std::string> statuses() {
        std::vector<std::string> found;
        for (const json& event : progress()) {
            found.push_back(event.at("status").get<std::string>() + " " + event.at("index").dump());
        }
        return found;
    }

    json setting(const std::string& key) const {
        // Reads through the settings' own access function; a key absent from extra yields a null
        // json.
        return tray_->settings->with([&](const tb::PersistedSettings& s) {
            auto it = s.extra.find(key);
            return it == s.extra.end() ? json() : it->second;
        });
    }
    void set_setting(const std::string& key, json value) {
        tb::update_settings(*tray_, json{{key, std::move(value)}});  // as a change by the user
    }
    // The file on disk as parsed JSON, which is the payload a settings:changed event is compared
    // with below.
    json settings_file() const { return json::parse(testing::read_file(tray_->settings_path)); }

    // Only pdf:progress payloads, in emission order; settings events are dropped.
    std::vector<json> progress() {
        std::vector<json> found;
        for (const auto& [name, payload] : app_.events()) {
            if (name == "pdf:progress") {
                found.push_back(payload);
            }
        }
        return found;
    }

    // Declared first, so it is destroyed last and the temporary folder outlives the runtime, the
    // tray state and the app.
    TempDir tmp_;
    AppRuntime runtime_;
    std::shared_ptr<tb::TrayBaseState> tray_;
    RecordingApp app_;
};

// These builders give the expected events and results; done and converted take pages and bytes as
// json so a case can expect a string, a number or null exactly as the host sent it.
json running(std::size_t i, std::size_t n, const std::string& pdf, const std::string& out) {
    return {{"status", "running"}, {"index", i}, {"total", n}, {"pdfPath", pdf}, {"outPath", out}};
}
json done(std::size_t i, std::size_t n, const std::string& pdf, const std::string& out, json pages,
          json bytes) {
    return {{"status", "done"}, {"index", i},     {"total", n},    {"pdfPath", pdf},
            {"outPath", out},   {"pages", pages}, {"bytes", bytes}};
}
json failed(std::size_t i, std::size_t n, const std::string& pdf, const std::string& out,
            const std::string& error) {
    return {{"status", "error"}, {"index", i},     {"total", n},
            {"pdfPath", pdf},    {"outPath", out}, {"error", error}};
}
json converted(const std::string& pdf, const std::string& out, json pages, json bytes) {
    return {{"ok", true}, {"pdfPath", pdf}, {"outPath", out}, {"pages", pages}, {"bytes", bytes}};
}
// A failed file's result keeps the output path it was meant to get; a cancelled result below has
// no outPath because the file never reached one.
json failure(const std::string& pdf, const std::string& out, const std::string& error) {
    return {{"ok", false}, {"pdfPath", pdf}, {"outPath", out}, {"error", error}};
}
json cancelled(const std::string& pdf) {
    return {{"ok", false}, {"pdfPath", pdf}, {"error", "Cancelled."}};
}

// Nine files, each answered differently by the scripted host, go through one batch; the batch
// still answers ok, and each file gives a running event and then a done or error event, in input
// order, after a single settings:changed.
TEST_F(Batch, ReportsEveryFileInOrderWithTheHostsAnswer) {
    struct Case {
        std::string name;
        json how;
        // The result and the event, given the requested output path.
        std::function<std::pair<json, json>(std::size_t, const std::string&, const std::string&)>
            expect;
    };
    // n is captured by reference in every expect lambda to fill in each event's total.
    const std::size_t n = 9;
    const std::vector<Case> cases = {
        {"plain.pdf", json::object(),
         [&](std::size_t i, const std::string& p, const std::string& o) {
             // The expected bytes equal the path's length, and plain.txt is later read back as the
             // path itself: the scripted host writes the path it was given as the text.
             const auto bytes = p.size();
             return std::pair{converted(p, o, 1, bytes), done(i, n, p, o, 1, bytes)};
         }},
        {"own.pdf",
         {{"reply", {{"outPath", "/elsewhere/own.txt"}}}},
         [&](std::size_t i, const std::string& p, const std::string&) {
             const auto bytes = p.size();
             // An outPath sent by the host replaces the requested path in both the result and the
             // event.
             return std::pair{converted(p, "/elsewhere/own.txt", 1, bytes),
                              done(i, n, p, "/elsewhere/own.txt", 1, bytes)};
         }},
        {"kinds.pdf",
         {{"reply", {{"pages", "12"}, {"bytes", 3.5}, {"outPath", 7}}}},
         [&](std::size_t i, const std::string& p, const std::string& o) {
             // Values of an unexpected type pass through as sent, pages "12" and bytes 3.5, while
             // an outPath that is not a string (7) gives way to the requested path.
             return std::pair{converted(p, o, "12", 3.5), done(i, n, p, o, "12", 3.5)};
         }},
        {"bare.pdf",
         {{"omit", {"pages", "bytes", "outPath"}}},
         [&](std::size_t i, const std::string& p, const std::string& o) {
             // Fields the host leaves out appear as null in both the result and the event rather
             // than being dropped.
             return std::pair{converted(p, o, nullptr, nullptr),
                              done(i, n, p, o, nullptr, nullptr)};
         }},
        {"silent.pdf",
         {{"reply", {{"ok", false}}}},
         [&](std::size_t i, const std::string& p, const std::string& o) {
             // ok false with no error text gives the default "Convert failed".
             return std::pair{failure(p, o, "Convert failed"),
                              failed(i, n, p, o, "Convert failed")};
         }},
        {"empty-error.pdf",
         {{"reply", {{"ok", false}, {"error", ""}}}},
         [&](std::size_t i, const std::string& p, const std::string& o) {
             // An empty error string is kept as is, not replaced by the default.
             return std::pair{failure(p, o, ""), failed(i, n, p, o, "")};
         }},
        {"text-ok.pdf",
         {{"reply", {{"ok", "true"}, {"error", "Not quite."}}}},
         [&](std::size_t i, const std::string& p, const std::string& o) {
             // ok must be the boolean true; the string "true" counts as failure, and the host's
             // own error text is kept.
             return std::pair{failure(p, o, "Not quite."), failed(i, n, p, o, "Not quite.")};
         }},
        {"array.pdf",
         {{"raw", "[1]"}},
         [&](std::size_t i, const std::string& p, const std::string& o) {
             // A reply that is a JSON array rather than an object also counts as "Convert failed".
             return std::pair{failure(p, o, "Convert failed"),
                              failed(i, n, p, o, "Convert failed")};
         }},
        {"missing.pdf", nullptr,
         [&](std::size_t i, const std::string& p, const std::string& o) {
             // A null instruction means the file is never written, so the host answers that it
             // cannot read that path.
             return std::pair{failure(p, o, "cannot read " + p),
                              failed(i, n, p, o, "cannot read " + p)};
         }},
    };
    ASSERT_EQ(cases.size(), n);
    std::vector<std::string> files;
    for (const auto& c : cases) {
        // The missing file gets its path under in/ without being created.
        files.push_back(c.how.is_null() ? (tmp_.path() / "in" / c.name).string()
                                        : pdf(c.name, c.how));
    }

    const json answer = convert(files, out().string());
    // Captured right after the answer; the last check reads the events again to show that nothing
    // is emitted once pdf_convert has returned.
    const auto events = app_.events();  // everything emitted before the answer

    json results = json::array();
    std::vector<std::pair<std::string, json>> expected_events;
    // The output folder is saved before the first file, so the first event is settings:changed
    // carrying the settings file as it stands on disk.
    expected_events.emplace_back("settings:changed", settings_file());
    for (std::size_t i = 0; i < n; ++i) {
        // The requested output is the stem plus .txt in out(), e.g. in/plain.pdf becomes
        // out/plain.txt.
        const std::string requested = out_file(fs::path(files[i]).stem().string() + ".txt");
        auto [result, event] = cases[i].expect(i, files[i], requested);
        results.push_back(result);
        expected_events.emplace_back("pdf:progress", running(i, n, files[i], requested));
        expected_events.emplace_back("pdf:progress", event);
    }
    EXPECT_EQ(
        answer,
        (json{
            {"ok", true}, {"outDir", out().string()}, {"results", results}, {"cancelled", false}}));
    ASSERT_EQ(events.size(), expected_events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i], expected_events[i]) << "event " << i;
    }
    // The settings payload of the first event holds the folder just chosen under outDir.
    EXPECT_EQ(events.front().second.at("outDir"), out().string());
    EXPECT_EQ(testing::read_file(out() / "plain.txt"), files[0]);
    // A failed file leaves no text file behind.
    EXPECT_FALSE(fs::exists(out() / "silent.txt"));
    EXPECT_EQ(app_.events().size(), events.size());
}

// p2 waits until the go file exists, and the cancel arrives while p2 is with the host: p2 still
// finishes, p3 is reported cancelled, and p4 and p5 get neither a result nor an event.
TEST_F(Batch, CancelDuringTheSecondOfFiveFinishesItCancelsTheThirdAndStops) {
    const fs::path go = tmp_.path() / "go";
    std::vector<std::string> files = {pdf("p1.pdf"), pdf("p2.pdf", {{"holdUntil", go.string()}}),
                                      pdf("p3.pdf"), pdf("p4.pdf"), pdf("p5.pdf")};
    // The batch runs on another thread so this one can cancel while p2 is held.
    auto batch = std::async(std::launch::async, [&] { return convert(files, out().string()); });
    // Waiting for "running 1" makes the cancel land after p2 has started, not between files.
    ASSERT_TRUE(testing::eventually([&] { return app_.saw("running", 1); }));
    EXPECT_EQ(pdf_cancel(runtime_), (json{{"ok", true}}));
    // p2 is released only after the cancel, so the cancel is seen while a file is in flight.
    testing::write_file(go, "");
    const json answer = batch.get();

    ASSERT_EQ(answer.at("results").size(), 3u) << answer.dump(2);
    EXPECT_EQ(answer.at("results")[0].at("ok"), true);
    EXPECT_EQ(answer.at("results")[1], converted(files[1], out_file("p2.txt"), 1, files[1].size()));
    EXPECT_EQ(answer.at("results")[2], cancelled(files[2]));
    EXPECT_EQ(answer.at("cancelled"), true);
    const auto events = progress();
    // Five events: running 0, done 0, running 1, done 1, and cancelled 2; the cancelled event
    // carries no outPath.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events.back(),
              (json{{"status", "cancelled"}, {"index", 2}, {"total", 5}, {"pdfPath", files[2]}}));
    EXPECT_TRUE(fs::exists(out() / "p2.txt"));
    for (const char* never : {"p3.txt", "p4.txt", "p5.txt"}) {
        EXPECT_FALSE(fs::exists(out() / never)) << never;
    }
    // The flag stays set after the batch; the next batch clears it, as the test below shows.
    EXPECT_TRUE(runtime_.cancel->load());  // never cleared at the end
}

// A cancel during the last file finishes all three files, yet the answer still reports cancelled
// because the flag was raised during the batch.
TEST_F(Batch, CancelDuringTheLastFileKeepsEveryResultAndCountsAsCancelled) {
    const fs::path go = tmp_.path() / "go";
    std::vector<std::string> files = {pdf("p1.pdf"), pdf("p2.pdf"),
                                      pdf("p3.pdf", {{"holdUntil", go.string()}})};
    auto batch = std::async(std::launch::async, [&] { return convert(files, out().string()); });
    ASSERT_TRUE(testing::eventually([&] { return app_.saw("running", 2); }));
    pdf_cancel(runtime_);
    testing::write_file(go, "");
    const json answer = batch.get();

    ASSERT_EQ(answer.at("results").size(), 3u);
    for (const auto& result : answer.at("results")) {
        EXPECT_EQ(result.at("ok"), true) << result;
    }
    EXPECT_EQ(answer.at("cancelled"), true);
    // With no file left, no cancelled event follows the last done.
    EXPECT_EQ(progress().back().at("status"), "done");
}

// A cancel sent with no batch running is cleared when the next batch starts, so it does not cancel
// that batch's first file.
TEST_F(Batch, CancelSentWhileNoBatchRunsIsClearedByTheNextBatch) {
    pdf_cancel(runtime_);
    const json answer = convert({pdf("p1.pdf")}, out().string());
    EXPECT_EQ(answer.at("results")[0].at("ok"), true);
    EXPECT_EQ(answer.at("cancelled"), false);
    EXPECT_FALSE(runtime_.cancel->load());
}

// PATH names only a folder that does not exist, so node cannot be found; the batch still answers
// ok, with each file failed and the same text on each.
TEST_F(Batch, NodeMissingFailsEveryFileButTheBatchStillAnswers) {
    PdfHostOptions o = options();
    o.path_env = (tmp_.path() / "no-bin").string();
    // A new runtime, so the changed PATH reaches a host that has not started yet.
    runtime_ = make_runtime(o);
    const std::vector<std::string> files = {pdf("p1.pdf"), pdf("p2.pdf"), pdf("p3.pdf")};
    const json answer = convert(files, out().string());

    EXPECT_EQ(answer.at("ok"), true);
    EXPECT_EQ(answer.at("cancelled"), false);
    ASSERT_EQ(answer.at("results").size(), 3u);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string requested = out_file("p" + std::to_string(i + 1) + ".txt");
        EXPECT_EQ(answer.at("results")[i], failure(files[i], requested, kNodeMissing));
    }
    EXPECT_EQ(progress().back(), failed(2, 3, files[2], out_file("p3.txt"), kNodeMissing));
}

// An empty list is refused before anything else happens: no events, no output folder, an unchanged
// settings file, and a cancel flag left untouched.
TEST_F(Batch, EmptyFilesAnswerAtOnceAndTouchNothing) {
    // Raised beforehand to show an empty batch never reaches the step that clears the flag.
    runtime_.cancel->store(true);
    const std::string before = testing::read_file(tray_->settings_path);
    const json answer = convert({}, out().string());
    EXPECT_EQ(answer, (json{{"ok", false}, {"error", "No PDF files selected."}}));
    EXPECT_TRUE(app_.events().empty());
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_TRUE(runtime_.cancel->load());
    EXPECT_EQ(testing::read_file(tray_->settings_path), before);
}

// The payload's folder is used first, then the saved one, then Documents/Quillmere; each is
// trimmed of white space, and one that is blank, not a string, not a full path or that holds a NUL
// falls through to the next.
TEST_F(Batch, ChoosesTheOutputFolderRemembersItAndAnnouncesItFirst) {
    const std::string chosen = (tmp_.path() / "chosen").string();
    const std::string saved = (tmp_.path() / "saved").string();
    const std::string documents = (tmp_.path() / "Documents" / "Quillmere").string();
    struct Case {
        std::optional<std::string> payload;
        json saved;
        std::string expected;
    };
    // The cases include U+3000 and U+00A0 around a saved folder, which are trimmed, a blank
    // payload that gives way to the saved folder, and a number saved as the folder, which is
    // ignored.
    const Case cases[] = {
        {" \t" + chosen + "\n ", saved, chosen},
        {"    ", "  " + saved + " ", saved},
        {std::nullopt, "\u3000" + saved + "\u00a0", saved},
        {std::nullopt, "", documents},
        {"", "   ", documents},
        {"\u2003", 42, documents},
        {std::nullopt, nullptr, documents},
        // A saved folder that is not a full path, or that holds a NUL, is not used.
        {std::nullopt, "relative/saved", documents},
        {std::nullopt, saved + std::string(1, '\0') + "x", documents},
    };
    for (const auto& c : cases) {
        const std::string label = c.payload.value_or("(none)") + " / " + c.saved.dump();
        // A new app for each case so its events hold only this case's three.
        RecordingApp app;
        app.documents = tmp_.path() / "Documents";
        set_setting("outDir", c.saved);
        const std::string file = pdf("p.pdf");
        const json answer = pdf_convert(app, runtime_, *tray_, ConvertPayload{{file}, c.payload});

        EXPECT_EQ(answer.at("outDir"), c.expected) << label;
        EXPECT_TRUE(fs::is_directory(c.expected)) << label;
        EXPECT_EQ(setting("outDir"), c.expected) << label;
        EXPECT_EQ(settings_file().at("outDir"), c.expected) << label;
        const auto events = app.events();
        // Three events: settings:changed, running and done.
        ASSERT_EQ(events.size(), 3u) << label;
        EXPECT_EQ(events[0].first, "settings:changed") << label;
        EXPECT_EQ(events[0].second, settings_file()) << label;
        // The expected output path is joined through the same UTF-8 path conversion the batch
        // uses, so separators and encoding agree.
        EXPECT_EQ(
            events[1].second,
            running(0, 1, file, vessa::path_to_utf8(vessa::path_from_utf8(c.expected) / "p.txt")))
            << label;
        // Removed so the next case has to create its folder again, giving is_directory meaning.
        fs::remove_all(c.expected);
    }
}

TEST_F(Batch, RelativePathsAreMadeAbsoluteForTheHost) {
    // The host runs in its own folder: it must never see a path relative to ours.
    const std::string absolute_pdf = pdf("r.pdf");
    const fs::path cwd = fs::current_path();
    // The working directory is process-wide, so it is changed only around the one call and
    // restored straight after it.
    fs::current_path(tmp_.path());
    // "in/r.pdf" and "relative/out" resolve against tmp_; the first file is already absolute.
    const json answer = convert({pdf("p.pdf"), "in/r.pdf"}, "relative/out");
    fs::current_path(cwd);
    const fs::path expected = tmp_.path() / "relative" / "out";
    EXPECT_EQ(answer.at("outDir"), expected.string());
    EXPECT_EQ(answer.at("results")[0].at("outPath"), (expected / "p.txt").string());
    EXPECT_TRUE(fs::is_regular_file(expected / "p.txt"));
    // The result keeps the path as it came; the host was given the absolute one.
    EXPECT_EQ(answer.at("results")[1],
              converted("in/r.pdf", (expected / "r.txt").string(), 1, absolute_pdf.size()));
    // The text written for r.pdf is the absolute path, which is what the host received.
    EXPECT_EQ(testing::read_file(expected / "r.txt"), absolute_pdf);
}

// stop_app_work raises cancel at once but returns only after the file in flight is done, and the
// host is stopped after that.
TEST_F(Batch, TheQuitHookWaitsForTheFileWithTheHost) {
    const fs::path go = tmp_.path() / "go";
    const std::vector<std::string> files = {pdf("p1.pdf", {{"holdUntil", go.string()}}),
                                            pdf("p2.pdf")};
    auto batch = std::async(std::launch::async, [&] { return convert(files, out().string()); });
    ASSERT_TRUE(testing::eventually([&] { return app_.saw("running", 0); }));

    // While the file is with the host, the batch holds the host lock.
    const bool lock_free = runtime_.host->lock.try_lock();
    if (lock_free) {
        runtime_.host->lock.unlock();
    }
    EXPECT_FALSE(lock_free) << "the host lock is free while a file is converted";

    // Quit from another thread: it cancels at once, then waits for the file before it stops
    // the host, which has answered by then.
    std::atomic<bool> quit_ended{false};
    // The hook's thread reports whether "done 0" had already been emitted when stop_app_work
    // returned.
    auto quit = std::async(std::launch::async, [&] {
        stop_app_work(runtime_);
        quit_ended.store(true);
        return app_.saw("done", 0);
    });
    // Cancel is seen while p1 is still held and the hook has not yet returned.
    ASSERT_TRUE(testing::eventually([&] { return runtime_.cancel->load(); }));
    EXPECT_FALSE(quit_ended.load());
    testing::write_file(go, "");
    const json answer = batch.get();
    EXPECT_TRUE(quit.get()) << "the quit hook ended before the file was done";

    ASSERT_EQ(answer.at("results").size(), 2u) << answer.dump(2);
    EXPECT_EQ(answer.at("results")[0], converted(files[0], out_file("p1.txt"), 1, files[0].size()));
    EXPECT_EQ(answer.at("results")[1], cancelled(files[1]));
    // After the hook no host child process is left.
    EXPECT_FALSE(runtime_.host->host.has_child());
}

// On POSIX names are bytes; "\xFF" and a lone "\xE9" are not UTF-8. These files are expected to
// reach the host through links made under TMPDIR, to keep their bytes in results and outputs, and
// to leave no links behind.
TEST_F(Batch, PathsThatAreNotUtf8ReachTheHostAndKeepTheirBytes) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names are UTF-16: there is no name that is not UTF-8";
#else
    // The private links go into a temporary folder of this test's own, to see them removed.
    const fs::path private_tmp = tmp_.path() / "tmp";
    fs::create_directories(private_tmp);
    const char* old_tmpdir = std::getenv("TMPDIR");
    const std::string saved_tmpdir = old_tmpdir != nullptr ? old_tmpdir : "";
    // TMPDIR points at the private folder so the test can see the links made and then removed.
    testing::set_environment("TMPDIR", private_tmp.string());

    const fs::path folder = tmp_.path() / "out\xFF";
    // A folder saved beforehand, to show that a folder whose name is not UTF-8 is not saved over
    // it.
    set_setting("outDir", "/kept");
    const std::string missing = (tmp_.path() / "in" / "gone\xE9.pdf").string();
    // Its own output name is itself: the PDF is kept, its text takes the next name.
    const std::string same = (folder / "same\xE9.txt").string();
    // This PDF lies in the output folder under the very name its text would get, so the text must
    // take "same\xE9 (2).txt" and the PDF stays as it was.
    testing::write_file(same, "{}");
    const std::vector<std::string> files = {pdf("caf\xE9.pdf"), missing, same, pdf("plain.pdf")};
    const json answer = convert(files, folder.string());

    const std::string out_cafe = (folder / "caf\xE9.txt").string();
    const json& results = answer.at("results");
    ASSERT_EQ(results.size(), 4u) << answer.dump(2, ' ', false, json::error_handler_t::replace);
    EXPECT_EQ(answer.at("outDir"), folder.string());
    EXPECT_EQ(results[0].at("ok"), true);
    EXPECT_EQ(results[0].at("pdfPath"), files[0]);
    EXPECT_EQ(results[0].at("outPath"), out_cafe);
    // The text starts with the private folder's path: the host was handed a link made under
    // TMPDIR, and it writes the path it was given.
    EXPECT_TRUE(testing::read_file(out_cafe).starts_with(private_tmp.string()));
    EXPECT_EQ(results[1],
              failure(missing, (folder / "gone\xE9.txt").string(), "cannot read " + missing));
    EXPECT_EQ(results[2].at("ok"), true);
    EXPECT_EQ(results[2].at("outPath"), (folder / "same\xE9 (2).txt").string());
    EXPECT_EQ(testing::read_file(same), "{}");
    EXPECT_EQ(results[3], converted(files[3], (folder / "plain.txt").string(), 1, files[3].size()));
    // Nothing but the converted files and the PDF in the folder; the links are gone.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"caf\xE9.txt", "plain.txt", "same\xE9.txt",
                                            "same\xE9 (2).txt"}));
    // Every link made under TMPDIR is gone by the end.
    EXPECT_TRUE(fs::is_empty(private_tmp));

    // The settings file is JSON text: the folder is not remembered at all rather than mangled.
    EXPECT_EQ(setting("outDir"), "/kept");
    // No settings:changed event is sent, since the folder was not saved; the first event is
    // progress.
    EXPECT_EQ(app_.events().front().first, "pdf:progress");

    // Where the paths cannot be carried, nothing is done.
    testing::set_environment("TMPDIR", (tmp_.path() / "no-such-folder").string());
    const fs::path other = tmp_.path() / "other\xFF";
    const json refused = convert({pdf("caf\xE9.pdf")}, other.string());
    EXPECT_EQ(refused.at("ok"), false);
    EXPECT_TRUE(refused.at("error").get<std::string>().starts_with(
        "Could not pass names that are not UTF-8 to the PDF host: "))
        << refused;
    EXPECT_FALSE(fs::exists(other));
    // TMPDIR goes back to its old value, or is unset if it was unset before.
    if (old_tmpdir != nullptr) {
        testing::set_environment("TMPDIR", saved_tmpdir);
    } else {
        testing::unset_environment("TMPDIR");
    }
#endif
}

// Outputs whose names are not UTF-8 still go through the same checks as any output: a read-only
// text is not replaced, and a private one is replaced but keeps its owner-only mode.
TEST_F(Batch, OutputsWhoseNamesAreNotUtf8KeepTheProtectionsOfEveryOutput) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names are UTF-16: there is no name that is not UTF-8";
#else
    const fs::path private_tmp = tmp_.path() / "tmp";
    fs::create_directories(private_tmp);
    const char* old_tmpdir = std::getenv("TMPDIR");
    const std::string saved_tmpdir = old_tmpdir != nullptr ? old_tmpdir : "";
    testing::set_environment("TMPDIR", private_tmp.string());

    // A read-only text is not replaced; a private one stays private.
    const fs::path read_only = out() / "kept\xE9.txt";
    const fs::path private_text = out() / "secret\xE9.txt";
    testing::write_file(read_only, "read-only");
    testing::write_file(private_text, "old");
    // Read permission only, for everyone, so replacing the text must fail with permission denied.
    fs::permissions(read_only,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(private_text, fs::perms::owner_read | fs::perms::owner_write);
    const std::vector<std::string> files = {pdf("kept\xE9.pdf"), pdf("secret\xE9.pdf"),
                                            pdf("new\xE9.pdf")};
    const json answer = convert(files, out().string());

    const json& results = answer.at("results");
    ASSERT_EQ(results.size(), 3u) << answer.dump(2, ' ', false, json::error_handler_t::replace);
    EXPECT_EQ(results[0],
              failure(files[0], read_only.string(),
                      "Could not write " + read_only.string() + ": permission denied."));
    EXPECT_EQ(testing::read_file(read_only), "read-only");
    EXPECT_EQ(results[1].at("ok"), true);
    EXPECT_EQ(results[1].at("outPath"), private_text.string());
    // The text was replaced (it now holds the private folder's path), and its mode stays owner
    // read and write.
    EXPECT_TRUE(testing::read_file(private_text).starts_with(private_tmp.string()));
    EXPECT_EQ(fs::status(private_text).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(results[2].at("ok"), true);
    // Nothing staged is left beside them.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(out())) {
        names.insert(entry.path().filename().string());
    }
    // Only the three outputs remain: no staged or temporary names are left in the folder.
    EXPECT_EQ(names, (std::set<std::string>{"kept\xE9.txt", "secret\xE9.txt", "new\xE9.txt"}));
    fs::permissions(read_only, fs::perms::owner_all);
    if (old_tmpdir != nullptr) {
        testing::set_environment("TMPDIR", saved_tmpdir);
    } else {
        testing::unset_environment("TMPDIR");
    }
#endif
}

// Every case fails before the batch begins, so nothing is emitted, the settings file stays byte
// for byte the same, and outDir stays "".
TEST_F(Batch, ABatchThatCannotStartChangesNoSettingAndEmitsNothing) {
    testing::write_file(tmp_.path() / "a-file", "x");
    struct Case {
        std::optional<std::string> out_dir;
        bool has_documents;
        std::string error;
    };
    // A blank payload folder with no Documents to fall back on, a file in the folder's place, a
    // file on the way to it, a NUL in the name, and a folder that takes no new files.
    const Case cases[] = {
        {std::nullopt, false,
         "Could not resolve Documents folder: the platform knows no documents folder for this "
         "user"},
        {"  ", false,
         "Could not resolve Documents folder: the platform knows no documents folder for this "
         "user"},
        {(tmp_.path() / "a-file").string(), true,
         "Could not create output folder " + (tmp_.path() / "a-file").string() +
             ": a file of that name is in the way."},
        {(tmp_.path() / "a-file" / "below").string(), true,
         "Could not create output folder " + (tmp_.path() / "a-file" / "below").string() + ": " +
             (tmp_.path() / "a-file").string() + " is a file, not a folder."},
        {(tmp_.path() / "out").string() + std::string(1, '\0') + "x", true,
         "The output folder's name holds a NUL character, which no file system allows."},
#ifndef _WIN32
        // A folder that takes no new files is never remembered.
        {"/proc/self", true,
         "Could not write into the output folder /proc/self: it takes no new files."},
#endif
    };
    // Read once; every case is compared with it, so none of the cases may write the settings file.
    const std::string before = testing::read_file(tray_->settings_path);
    for (const auto& c : cases) {
        // The first two cases get no Documents folder, so falling back to it fails.
        RecordingApp app;
        if (c.has_documents) {
            app.documents = tmp_.path() / "Documents";
        }
        const json answer =
            pdf_convert(app, runtime_, *tray_, ConvertPayload{{pdf("p.pdf")}, c.out_dir});
        EXPECT_EQ(answer, (json{{"ok", false}, {"error", c.error}}));
        EXPECT_TRUE(app.events().empty());
        EXPECT_EQ(testing::read_file(tray_->settings_path), before);
        EXPECT_EQ(setting("outDir"), "");
    }
}

// Two batches against a read-only settings file: both convert, the folder is kept in memory, and
// only the first batch sends a settings:notice.
TEST_F(Batch, AFolderThatCannotBeSavedIsToldOnceInTheWindow) {
    // The settings file was made read-only: the folder lives in memory, and the window is told
    // once why it will not be there at the next start.
    fs::permissions(tray_->settings_path, fs::perms::owner_read);
    std::vector<json> notices;
    for (int i = 0; i < 2; ++i) {
        RecordingApp app;
        app.documents = tmp_.path() / "Documents";
        const json answer =
            pdf_convert(app, runtime_, *tray_, ConvertPayload{{pdf("p.pdf")}, out().string()});
        EXPECT_EQ(answer.at("ok"), true);
        for (const auto& [name, payload] : app.events()) {
            if (name == "settings:notice") {
                notices.push_back(payload);
            }
        }
    }
    // Made writable again before the asserts, so a failing ASSERT still leaves the file usable by
    // teardown.
    fs::permissions(tray_->settings_path, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].get<std::string>().starts_with("Could not save the settings to " +
                                                          tray_->settings_path.string() + ": "))
        << notices[0];
    EXPECT_EQ(setting("outDir"), out().string());
}

// The name is the stem without only its last extension, in any case; a name already taken within
// this batch gets " (n)" with the lowest free n, while a file left from an earlier batch is
// replaced.
TEST_F(Batch, StemsAndCollidingNamesWithinOneBatch) {
    // A file left by an earlier batch is replaced.
    testing::write_file(out() / "x.txt", "from an earlier batch");
    // ".pdf" alone is taken as a stem, giving ".pdf.txt"; "x (2).pdf" wants "x (2).txt", already
    // taken by d/x.pdf, so it becomes "x (2) (2).txt".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a/report.final.PDF", "report.final.txt"},
        {"b/.pdf", ".pdf.txt"},
        {"c/x.pdf", "x.txt"},
        {"d/x.pdf", "x (2).txt"},
        {"e/x (2).pdf", "x (2) (2).txt"},
        {"f/x.PDF", "x (3).txt"},
#ifdef _WIN32
        {"g/X.pdf", "X (4).txt"},  // the file system ignores case: "X.txt" is "x.txt"
#else
        {"g/X.pdf", "X.txt"},
#endif
        {"h/archive.tar.pdf", "archive.tar.txt"},
    };
    std::vector<std::string> files;
    for (const auto& [name, _] : cases) {
        files.push_back(pdf(name));
    }
    const json answer = convert(files, out().string());
    ASSERT_EQ(answer.at("results").size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string expected = out_file(cases[i].second);
        EXPECT_EQ(answer.at("results")[i].at("outPath"), expected) << cases[i].first;
        EXPECT_EQ(testing::read_file(expected), files[i]) << cases[i].first;
    }
}

// a.pdf cannot take a.txt, which is a PDF of the batch, so it gets "a (2).txt"; a.txt's own name
// is itself and "a (2)" is taken, so it gets "a (3).txt".
TEST_F(Batch, NeverWritesOverAPdfOfItsOwnBatch) {
    // The output folder is the input folder, and "a.txt" is itself one of the PDFs; "b.txt" in
    // the output folder is another name (a link) for a PDF of the batch kept elsewhere.
    const fs::path folder = tmp_.path() / "in";
    const std::string a = pdf("a.pdf");
    const std::string a_txt = pdf("a.txt");
    const std::string b = pdf("b.pdf");
    const std::string b_source = pdf("kept/b-source.pdf");
    std::vector<std::string> files = {a, a_txt, b, b_source};
    std::vector<std::pair<std::string, std::string>> expected = {
        {a, "a (2).txt"}, {a_txt, "a (3).txt"}, {b, "b.txt"}, {b_source, "b-source.txt"}};
#ifndef _WIN32
    // b.txt leads to b-source.pdf, so writing b.pdf's text there would overwrite a PDF of the
    // batch; it gets "b (2).txt" instead.
    fs::create_symlink(b_source, folder / "b.txt");
    expected[2].second = "b (2).txt";
    // A hard link is the same file under a name of its own.
    const std::string c = pdf("c.pdf");
    // c.txt is c.pdf under a second name, so c.pdf's text goes to "c (2).txt".
    fs::create_hard_link(c, folder / "c.txt");
    files.push_back(c);
    expected.emplace_back(c, "c (2).txt");
#endif
    std::vector<std::string> before;
    for (const std::string& file : files) {
        before.push_back(testing::read_file(file));
    }
    const json answer = convert(files, folder.string());

    const json& results = answer.at("results");
    ASSERT_EQ(results.size(), files.size()) << answer.dump(2);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string out_path = (folder / expected[i].second).string();
        EXPECT_EQ(results[i], converted(files[i], out_path, 1, files[i].size())) << files[i];
        EXPECT_EQ(testing::read_file(out_path), files[i]);
        // Each input is compared with its content read before the batch, to show that none was
        // written over.
        EXPECT_EQ(testing::read_file(files[i]), before[i]) << files[i] << " was written over";
    }
}

// 255 bytes is the longest file name; a numbered name must shorten the stem to fit and never cut a
// UTF-8 character in half.
TEST_F(Batch, LongStemsAreShortenedForTheirNumberedNames) {
#ifdef _WIN32
    GTEST_SKIP() << "a path this long needs the extended-length form on Windows";
#endif
    // Two PDFs whose 251-byte stems collide: the first name is 255 bytes, the longest a file
    // name may be, so the numbered one gives up characters of its stem, never a letter in half.
    const std::string stem = std::string(249, 'l') + "\xC3\xA9";  // 251 bytes, ends in "é"
    // The stem is 251 bytes (249 'l' and a two-byte é), so "stem.txt" is 255; " (2).txt" is 8
    // bytes, which leaves 247 for the stem, so the é and two 'l' are dropped.
    const std::vector<std::string> files = {
        pdf("one/" + stem + ".pdf"), pdf("two/" + stem + ".pdf"), pdf("three/" + stem + ".pdf")};
    const json answer = convert(files, out().string());
    const std::vector<std::string> names = {stem + ".txt", std::string(247, 'l') + " (2).txt",
                                            std::string(247, 'l') + " (3).txt"};
    ASSERT_EQ(answer.at("results").size(), 3u);
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_LE(names[i].size(), 255u);
        EXPECT_EQ(answer.at("results")[i],
                  converted(files[i], out_file(names[i]), 1, files[i].size()))
            << i;
        EXPECT_EQ(testing::read_file(out() / names[i]), files[i]);
    }
}

// The folder opens only when openWhenDone is the boolean true and at least one file was converted;
// false, null, the string "true" or a single failed file open nothing.
TEST_F(Batch, OpensTheFolderOnlyWhenAskedAndSomethingWasConverted) {
    struct Case {
        json open_when_done;
        json how;
        bool opened;
    };
    // The second case fails its only file, so true alone is not enough.
    const Case cases[] = {
        {true, json::object(), true},     {true, {{"reply", {{"ok", false}}}}, false},
        {false, json::object(), false},   {"true", json::object(), false},
        {nullptr, json::object(), false},
    };
    for (const auto& c : cases) {
        RecordingApp app;
        set_setting("openWhenDone", c.open_when_done);
        const json answer = pdf_convert(app, runtime_, *tray_,
                                        ConvertPayload{{pdf("p.pdf", c.how)}, out().string()});
        EXPECT_EQ(app.opener->opened(),
                  c.opened ? std::vector<std::string>{out().string()} : std::vector<std::string>{})
            << c.open_when_done << " " << c.how;
        EXPECT_EQ(answer.at("ok"), true);
    }
}

// Each file goes into its subfolder under out(), created as needed; names are settled within each
// folder, so x.txt in the top and in a/ do not clash, while two files for a/ do.
TEST_F(Batch, SubfoldersAreMirroredUnderTheOutputFolderWithNamesSettledPerFolder) {
    testing::write_file(out() / "a" / "x.txt", "from an earlier batch");
    struct Case {
        std::string pdf;
        std::string subfolder;
        std::string out;
    };
    // The x.txt left in a/ from an earlier batch is replaced, not numbered past.
    const Case cases[] = {
        {"x.pdf", "", "x.txt"},
        {"a/x.pdf", "a", "a/x.txt"},  // no clash with the top's x.txt; the old one is replaced
        {"a/b/x.pdf", "a/b", "a/b/x.txt"},
        {"c/x.pdf", "a", "a/x (2).txt"},  // a clash within one folder is numbered there
        {"d/y.pdf", "a/b", "a/b/y.txt"},
        {"e/z.pdf", "deep/er/est", "deep/er/est/z.txt"},
    };
    std::vector<std::string> files;
    std::vector<std::string> subfolders;
    for (const auto& c : cases) {
        files.push_back(pdf(c.pdf));
        subfolders.push_back(c.subfolder);
    }
    const json answer = convert_into_subfolders(files, subfolders);
    ASSERT_EQ(answer.at("ok"), true) << answer.dump(2);
    EXPECT_EQ(answer.at("outDir"), out().string());
    ASSERT_EQ(answer.at("results").size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The output path in the platform's own separators, as the batch builds it.
        const std::string expected = (out() / fs::path(cases[i].out)).make_preferred().string();
        // The expected path uses the platform's separators, as the batch builds it.
        EXPECT_EQ(answer.at("results")[i], converted(files[i], expected, 1, files[i].size()))
            << cases[i].pdf;
        EXPECT_EQ(testing::read_file(expected), files[i]) << cases[i].pdf;
    }
    // Without subfolders the same PDFs all go to the top, as before.
    const json flat = convert(files, out().string());
    // Run flat, all six share one folder; z.pdf is the only z, so it still gets z.txt.
    EXPECT_EQ(flat.at("results")[5].at("outPath"), out_file("z.txt"));
}

// Each bad subfolder list fails the whole batch before anything happens: no events, no output
// folder, no saved outDir.
TEST_F(Batch, SubfoldersThatCouldLeaveTheOutputFolderFailTheBatchBeforeAnything) {
    const std::string p = pdf("p.pdf");
    struct Case {
        std::vector<std::string> subfolders;
        std::string error;
    };
    // The NUL shows up in the message as \x00, and a count that does not match the files is
    // refused as well.
    const Case cases[] = {
        {{".."}, "The subfolder .. cannot hold text files: it has a \"..\" part."},
        {{"a/../../b"}, "The subfolder a/../../b cannot hold text files: it has a \"..\" part."},
        {{"/etc"}, "The subfolder /etc cannot hold text files: it is not a relative path."},
        {{"a//b"}, "The subfolder a//b cannot hold text files: it has an empty part."},
        {{"a/"}, "The subfolder a/ cannot hold text files: it has an empty part."},
        {{"./a"}, "The subfolder ./a cannot hold text files: it has a \".\" part."},
        {{std::string("a\0b", 3)},
         "The subfolder a\\x00b cannot hold text files: it holds a NUL character."},
        {{"a", "b"}, "The subfolders do not match the PDFs: 2 for 1 files."},
    };
    // A new app per case, so its events hold only this case's.
    for (const auto& c : cases) {
        RecordingApp app;
        ConvertPayload payload{{p}, out().string()};
        payload.subfolders = c.subfolders;
        EXPECT_EQ(pdf_convert(app, runtime_, *tray_, payload),
                  (json{{"ok", false}, {"error", c.error}}))
            << c.subfolders[0];
        EXPECT_TRUE(app.events().empty());
    }
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_EQ(setting("outDir"), "");
}

TEST_F(Batch, AFolderOnTheWayThatIsALinkOrAFileFailsThatFileAndNothingLeavesTheOutputFolder) {
    if (!testing::can_make_symlinks()) {
        GTEST_SKIP() << "this system makes no symbolic links";
    }
    const fs::path elsewhere = tmp_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(out());
    fs::create_directory_symlink(elsewhere, out() / "link");
    testing::write_file(out() / "file", "a file where a folder is wanted");
    const std::vector<std::string> files = {pdf("p1.pdf"), pdf("p2.pdf"), pdf("p3.pdf"),
                                            pdf("p4.pdf")};
    // "link" and "link/deeper" pass through a symbolic link, "file/x" passes through a file, and
    // "ok" is a plain new folder.
    const json answer = convert_into_subfolders(files, {"link", "link/deeper", "file/x", "ok"});
    const json& results = answer.at("results");
    ASSERT_EQ(results.size(), 4u) << answer.dump(2);
    // Both link cases name the link itself, the first part of their path that is a link.
    const std::string refused = "The folder " + (out() / "link").string() +
                                " is a symbolic link; text files are not written through it.";
    EXPECT_EQ(results[0], failure(files[0], out_file("link/p1.txt"), refused));
    EXPECT_EQ(results[1], failure(files[1], out_file("link/deeper/p2.txt"), refused));
    EXPECT_EQ(results[2], failure(files[2], out_file("file/x/p3.txt"),
                                  "Could not create the folder " + (out() / "file").string() +
                                      ": a file of that name is in the way."));
    EXPECT_EQ(results[3], converted(files[3], out_file("ok/p4.txt"), 1, files[3].size()));
    // The link's target stays empty: no text and no "deeper" folder was made through it.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// existingOutputs decides what happens to a text already on disk: "replace", null or an unknown
// value replace it, "keep-both" numbers past what is there, and "skip" leaves the file alone and
// reports it skipped.
TEST_F(Batch, TextFilesAlreadyThereAreReplacedKeptBesideOrSkipped) {
    struct Case {
        json setting;
        std::vector<std::string> outs;  // "skip:" marks a PDF skipped, with the name it kept
        std::vector<std::string> statuses;
    };
    const std::vector<std::string> converted_in_order = {"running 0", "done 0",    "running 1",
                                                         "done 1",    "running 2", "done 2"};
    // Under keep-both, "a.txt" and "a (2).txt" are both on disk, so the two a.pdf files get "a
    // (3).txt" and "a (4).txt".
    const Case cases[] = {
        {"replace", {"a.txt", "a (2).txt", "b.txt"}, converted_in_order},
        {nullptr, {"a.txt", "a (2).txt", "b.txt"}, converted_in_order},
        {"bogus", {"a.txt", "a (2).txt", "b.txt"}, converted_in_order},
        // Numbered past what is on disk: "a (2).txt" is there too.
        {"keep-both", {"a (3).txt", "a (4).txt", "b.txt"}, converted_in_order},
        {"skip",
         {"skip:a.txt", "skip:a (2).txt", "b.txt"},
         {"skipped 0", "skipped 1", "running 2", "done 2"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(out());
        // Both a.txt and a (2).txt exist before each case, so the two a.pdf files collide with
        // each other and with the disk.
        testing::write_file(out() / "a.txt", "old a");
        testing::write_file(out() / "a (2).txt", "old a 2");
        set_setting("existingOutputs", c.setting);
        // Clears the recorded events so statuses() and progress() see only this case.
        app_.FakeApp::events.clear();
        const std::vector<std::string> files = {pdf("one/a.pdf"), pdf("two/a.pdf"), pdf("b.pdf")};
        const json answer = convert(files, out().string());
        const json& results = answer.at("results");
        ASSERT_EQ(results.size(), 3u) << answer.dump(2);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const bool skipped = c.outs[i].starts_with("skip:");
            const std::string out_path = out_file(skipped ? c.outs[i].substr(5) : c.outs[i]);
            const json expected =
                skipped ? json{{"ok", false},
                               {"skipped", true},
                               {"pdfPath", files[i]},
                               {"outPath", out_path},
                               {"reason", "A text file of this name is already there."}}
                        : converted(files[i], out_path, 1, files[i].size());
            EXPECT_EQ(results[i], expected) << c.setting << " " << i;
            if (!skipped) {
                EXPECT_EQ(testing::read_file(out_path), files[i]) << c.setting << " " << i;
            }
        }
        EXPECT_EQ(statuses(), c.statuses) << c.setting;
        // Only keep-both and skip must leave the old texts untouched.
        if (c.setting != "replace" && !c.setting.is_null() && c.setting != "bogus") {
            EXPECT_EQ(testing::read_file(out() / "a.txt"), "old a") << c.setting;
            EXPECT_EQ(testing::read_file(out() / "a (2).txt"), "old a 2") << c.setting;
        }
        EXPECT_EQ(answer.at("cancelled"), false);
    }
    // The skipped event carries what its result does.
    const std::vector<json> events = progress();
    // After the last case, the skip case, the first event is "skipped" with the outPath it kept
    // and the same reason as its result.
    EXPECT_EQ(events[0], (json{{"status", "skipped"},
                               {"index", 0},
                               {"total", 3},
                               {"pdfPath", pdf("one/a.pdf")},
                               {"outPath", out_file("a.txt")},
                               {"reason", "A text file of this name is already there."}}));
}

// mirror_folder splits a subfolder into its parts by the given style and refuses any that could
// leave the output folder; an empty subfolder gives no parts.
TEST(BatchNames, MirrorFoldersStayRelativeInEitherPathStyle) {
    using vessa::PathStyle;
    struct Case {
        std::string subfolder;
        PathStyle style;
        std::vector<std::string> parts;  // empty with `why` set: refused
        std::string why;
    };
    // A backslash is part of a name on POSIX and a separator on Windows; "C:" is a plain name on
    // POSIX but a drive on Windows, as is a colon for a stream.
    const Case cases[] = {
        {"", PathStyle::posix, {}, ""},
        {"a/b c/d", PathStyle::posix, {"a", "b c", "d"}, ""},
#ifndef _WIN32
        {"a\\b", PathStyle::posix, {"a\\b"}, ""},  // one name on POSIX
#endif
        {"a\\b", PathStyle::windows, {"a", "b"}, ""},
        {"..\\x", PathStyle::windows, {}, "it has a \"..\" part"},
        {"\\x", PathStyle::windows, {}, "it is not a relative path"},
        {"C:/x", PathStyle::windows, {}, "it names a drive or a stream"},
        {"a/b:stream", PathStyle::windows, {}, "it names a drive or a stream"},
        {"C:", PathStyle::posix, {"C:"}, ""},
        {"a/./b", PathStyle::posix, {}, "it has a \".\" part"},
    };
    for (const Case& c : cases) {
        const auto got = mirror_folder(c.subfolder, c.style);
        if (c.why.empty()) {
            ASSERT_TRUE(got) << c.subfolder << ": " << got.error();
            std::vector<std::string> parts;
            for (const auto& part : got.value()) {
                parts.push_back(part.string());
            }
            EXPECT_EQ(parts, c.parts) << c.subfolder;
        } else {
            ASSERT_FALSE(got) << c.subfolder;
            EXPECT_EQ(got.error(),
                      "The subfolder " + c.subfolder + " cannot hold text files: " + c.why + ".")
                << c.subfolder;
        }
    }
}

// text_file_name drops only the last extension and any trailing separator; a path with no usable
// name, such as "", "/", "." or "..", gives "output.txt", and bytes that are not UTF-8 are kept.
TEST(BatchNames, TextFileNameFromThePdfPath) {
    using vessa::PathStyle;
    // "archive." loses only its empty extension, and "..pdf" has the stem ".", giving "..txt".
    const struct {
        std::string path;
        PathStyle style;
        std::string name;
    } cases[] = {
        {"/in/report.final.PDF", PathStyle::posix, "report.final.txt"},
        {"/in/.pdf", PathStyle::posix, ".pdf.txt"},
        {"report.pdf", PathStyle::posix, "report.txt"},
        {"/in/noext", PathStyle::posix, "noext.txt"},
        {"/in/archive.", PathStyle::posix, "archive.txt"},
        {"/in/..pdf", PathStyle::posix, "..txt"},
        {"/in/folder.d/", PathStyle::posix, "folder.txt"},
        {"/in/ünïcødé.pdf", PathStyle::posix, "ünïcødé.txt"},
        {"/in/bad\xff.pdf", PathStyle::posix, "bad\xff.txt"},
        {"", PathStyle::posix, "output.txt"},
        {"/", PathStyle::posix, "output.txt"},
        {"/in/..", PathStyle::posix, "output.txt"},
        {"/in/.", PathStyle::posix, "output.txt"},
        // A backslash is part of a POSIX name, and a separator on Windows.
        {"/in/a\\b.pdf", PathStyle::posix, "a\\b.txt"},
        {"C:\\dir\\name.pdf", PathStyle::windows, "name.txt"},
        {"C:\\dir/sub\\mixed.pdf", PathStyle::windows, "mixed.txt"},
        {"\\\\?\\C:\\dir\\long.pdf", PathStyle::windows, "long.txt"},
        {"\\\\server\\share\\unc.pdf", PathStyle::windows, "unc.txt"},
        {"C:relative.pdf", PathStyle::windows, "relative.txt"},
        {"C:\\dir\\folder.d\\", PathStyle::windows, "folder.txt"},
        {"C:\\", PathStyle::windows, "output.txt"},
        {"C:", PathStyle::windows, "output.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_file_name(c.path, c.style), c.name) << c.path;
    }
}

// trim_white_space removes ASCII white space and Unicode spaces such as U+3000, U+00A0 and U+2028
// from both ends, but only whole, valid characters.
TEST(BatchNames, TrimWhiteSpace) {
    // "\xFF" and "\xFE" are not spaces, so the text is left as it is; "\xC2" followed by a space
    // is not read as the no-break space C2 A0.
    const std::pair<std::string, std::string> cases[] = {
        {"  /out  ", "/out"},
        {"\t\n\r\v\f/out", "/out"},
        {"\u3000/my out\u00a0\u2028", "/my out"},
        {"\u00a0", ""},
        {"", ""},
        {"/a b", "/a b"},
        {"\xff /x \xfe", "\xff /x \xfe"},
        {"é", "é"},
        {"\xC2 /x", "\xC2 /x"},  // a lead byte and a space are not one no-break space
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(trim_white_space(text), trimmed) << text;
    }
}

}  // namespace
}  // namespace quillmere
