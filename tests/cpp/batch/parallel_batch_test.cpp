// Batches on two lanes (the shared host and one extra host), each a scripted host run by the
// real node: the order of results and events, cancelling while two files run, a host dying in
// one lane, and a preview that waits for one file at most.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app_runtime.h"
#include "commands/batch.h"
#include "commands/pdf_commands.h"
#include "test_files.h"

namespace quillmere {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::TempDir;
namespace fs = std::filesystem;

// Records what a batch reports, and whether two lanes ever called it at the same time.
class RecordingEnvironment final : public BatchEnvironment {
  public:
    json saved_out_dir() override {
        return enter([] { return json(); });
    }
    void remember_out_dir(const std::string&) override {}
    json saved_open_when_done() override { return false; }
    Result<fs::path> documents_folder() override { return Err{"none here"}; }
    void open_folder(const std::string&) override {}
    void progress(const json& event) override {
        enter([&] {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            return json();
        });
    }

    std::vector<json> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool saw(const std::string& status, std::size_t index) {
        for (const json& e : events()) {
            if (e.at("status") == status && e.at("index") == index) {
                return true;
            }
        }
        return false;
    }
    bool overlapped() const { return overlapped_.load(); }

  private:
    template <class F>
    json enter(F f) {
        if (inside_.exchange(true)) {
            overlapped_.store(true);
        }
        json value = f();
        inside_.store(false);
        return value;
    }

    std::mutex mutex_;
    std::vector<json> events_;
    std::atomic<bool> inside_{false};
    std::atomic<bool> overlapped_{false};
};

class ParallelBatch : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(tmp_.path() / "host" / "sidecar");
        fs::copy_file(fs::path(QUILLMERE_FAKE_HOSTS_DIR) / "lanes.mjs",
                      tmp_.path() / "host" / "sidecar" / "host.mjs");
        PdfHostOptions o;
        o.ready_timeout = 10s;
        o.reply_timeout = 20s;
        o.package_source_dir = tmp_.path() / "no-package" / "src";
        auto shared = std::shared_ptr<SharedPdfHost>(new SharedPdfHost{{}, PdfHost(o)});
        shared->host.set_root(tmp_.path() / "host");
        runtime_ = AppRuntime{std::make_shared<std::atomic<bool>>(false), shared,
                              std::make_shared<HostLanes>(1, o)};
    }

    // A "PDF" for the scripted host: `how` says how it answers (see lanes.mjs).
    std::string pdf(const std::string& name, const json& how = json::object()) const {
        const fs::path path = tmp_.path() / "in" / name;
        testing::write_file(path, how.dump());
        return path.string();
    }
    json hold(const std::string& gate) const {
        return {{"holdUntil", (tmp_.path() / gate).string()}};
    }
    void open(const std::string& gate) const { testing::write_file(tmp_.path() / gate, ""); }

    fs::path out() const { return tmp_.path() / "out"; }

    std::future<json> start(const std::vector<std::string>& files) {
        return std::async(std::launch::async, [this, files] {
            return run_batch(runtime_, files, out().string(), env_);
        });
    }

    // The process that wrote an output file (the scripted host writes its pid on line 2).
    std::string writer(const std::string& out_path) const {
        const std::string text = testing::read_file(out_path);
        const auto first = text.find('\n');
        return text.substr(first + 1, text.find('\n', first + 1) - first - 1);
    }

    TempDir tmp_;
    AppRuntime runtime_;
    RecordingEnvironment env_;
};

// Every file has exactly one "running" and, after it, one outcome; nothing after the answer.
void expect_one_start_then_one_outcome(const std::vector<json>& events, std::size_t handled) {
    std::map<std::size_t, std::vector<std::string>> by_file;
    for (const json& e : events) {
        by_file[e.at("index").get<std::size_t>()].push_back(e.at("status").get<std::string>());
    }
    EXPECT_EQ(by_file.size(), handled);
    for (const auto& [index, statuses] : by_file) {
        if (statuses.size() == 1) {
            EXPECT_EQ(statuses[0], "cancelled") << "file " << index;
            continue;
        }
        ASSERT_EQ(statuses.size(), 2u) << "file " << index;
        EXPECT_EQ(statuses[0], "running") << "file " << index;
        EXPECT_TRUE(statuses[1] == "done" || statuses[1] == "error") << "file " << index;
    }
}

TEST_F(ParallelBatch, ResultsAreInInputOrderAndNamesAreSettledBeforeAnyFileStarts) {
    // The first file finishes last; two files share the stem "x".
    const std::vector<std::string> files = {pdf("a/x.pdf", hold("go")), pdf("p1.pdf"),
                                            pdf("p2.pdf"), pdf("b/x.pdf"), pdf("p3.pdf")};
    auto batch = start(files);
    ASSERT_TRUE(testing::eventually([&] { return env_.saw("done", 4); }));
    EXPECT_FALSE(env_.saw("done", 0));
    open("go");
    const json answer = batch.get();

    const std::vector<std::string> names = {"x.txt", "p1.txt", "p2.txt", "x (2).txt", "p3.txt"};
    ASSERT_EQ(answer.at("results").size(), files.size()) << answer.dump(2);
    std::set<std::string> writers;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const json& result = answer.at("results")[i];
        EXPECT_EQ(result.at("pdfPath"), files[i]);
        EXPECT_EQ(result.at("ok"), true) << result;
        EXPECT_EQ(result.at("outPath"), (out() / names[i]).string());
        writers.insert(writer(result.at("outPath")));
    }
    EXPECT_EQ(writers.size(), 2u) << "both lanes converted files";
    EXPECT_EQ(answer.at("cancelled"), false);

    const auto events = env_.events();
    expect_one_start_then_one_outcome(events, files.size());
    EXPECT_EQ(events.back(),
              (json{{"status", "done"},
                    {"index", 0},
                    {"total", 5},
                    {"pdfPath", files[0]},
                    {"outPath", (out() / "x.txt").string()},
                    {"pages", 1},
                    {"bytes", files[0].size() + 2 + writer((out() / "x.txt").string()).size()}}));
    // Files start in input order.
    std::vector<std::size_t> started;
    for (const json& e : events) {
        if (e.at("status") == "running") {
            started.push_back(e.at("index").get<std::size_t>());
        }
    }
    EXPECT_EQ(started, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(env_.overlapped());
}

TEST_F(ParallelBatch, LanesShareTheMemoryBudgetEachRequestSaysAmongHowManyHosts) {
    // The host divides its memory limit by "lanes": two lanes never plan for more than one
    // host's budget between them. A batch of one file runs on one host, with the whole budget.
    const std::string log = (tmp_.path() / "requests.log").string();
    const json logged = {{"logTo", log}};
    const json two = run_batch(runtime_,
                               {pdf("p1.pdf", logged), pdf("p2.pdf", logged), pdf("p3.pdf", logged),
                                pdf("p4.pdf", logged)},
                               out().string(), env_);
    ASSERT_EQ(two.at("results").size(), 4u) << two.dump(2);
    std::vector<json> requests;
    auto read_log = [&] {
        requests.clear();
        const std::string text = testing::read_file(log);
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
             at = end + 1) {
            requests.push_back(json::parse(text.substr(at, end - at)));
        }
    };
    read_log();
    ASSERT_EQ(requests.size(), 4u);
    for (const json& request : requests) {
        EXPECT_EQ(request.at("op"), "convert");
        EXPECT_EQ(request.value("lanes", json()), 2) << request.dump();
    }

    fs::remove(log);
    const json one = run_batch(runtime_, {pdf("alone.pdf", logged)}, out().string(), env_);
    ASSERT_EQ(one.at("results").size(), 1u) << one.dump(2);
    read_log();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].contains("lanes")) << requests[0].dump();

    // A file that needs more than its host's part is converted again once the other lanes
    // have stopped, alone, with the whole budget; the batch reports it converted, in its place.
    fs::remove(log);
    const std::string big = pdf("big.pdf", {{"logTo", log}, {"needsAlone", true}});
    const json again =
        run_batch(runtime_, {big, pdf("q2.pdf"), pdf("q3.pdf")}, out().string(), env_);
    ASSERT_EQ(again.at("results").size(), 3u) << again.dump(2);
    EXPECT_EQ(again.at("results")[0].at("pdfPath"), big);
    for (const json& result : again.at("results")) {
        EXPECT_EQ(result.at("ok"), true) << result;
    }
    read_log();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].value("lanes", json()), 2);
    EXPECT_FALSE(requests[1].contains("lanes")) << requests[1].dump();
}

TEST_F(ParallelBatch, CancelWhileTwoFilesRunFinishesBothAndCancelsTheFirstNotStarted) {
    const std::vector<std::string> files = {pdf("p1.pdf", hold("go1")), pdf("p2.pdf", hold("go2")),
                                            pdf("p3.pdf"), pdf("p4.pdf"), pdf("p5.pdf")};
    auto batch = start(files);
    ASSERT_TRUE(
        testing::eventually([&] { return env_.saw("running", 0) && env_.saw("running", 1); }));
    EXPECT_EQ(pdf_cancel(runtime_), (json{{"ok", true}}));
    open("go2");
    // The lane that finished starts nothing new; the other file is still running.
    ASSERT_TRUE(testing::eventually([&] { return env_.saw("cancelled", 2); }));
    EXPECT_EQ(batch.wait_for(0s), std::future_status::timeout);
    open("go1");
    const json answer = batch.get();

    ASSERT_EQ(answer.at("results").size(), 3u) << answer.dump(2);
    EXPECT_EQ(answer.at("results")[0].at("ok"), true);
    EXPECT_EQ(answer.at("results")[1].at("ok"), true);
    EXPECT_EQ(answer.at("results")[2],
              (json{{"ok", false}, {"pdfPath", files[2]}, {"error", "Cancelled."}}));
    EXPECT_EQ(answer.at("cancelled"), true);
    const auto events = env_.events();
    expect_one_start_then_one_outcome(events, 3);
    EXPECT_EQ(events.back().at("status"), "done");
    EXPECT_EQ(events.back().at("index"), 0);
    for (const char* never : {"p3.txt", "p4.txt", "p5.txt"}) {
        EXPECT_FALSE(fs::exists(out() / never)) << never;
    }
}

TEST_F(ParallelBatch, AHostDyingInOneLaneFailsItsFileWhileTheOtherLaneCarriesOn) {
    const std::vector<std::string> files = {pdf("dies.pdf", {{"exit", 3}}),
                                            pdf("slow.pdf", hold("go")), pdf("p3.pdf"),
                                            pdf("p4.pdf"), pdf("p5.pdf")};
    auto batch = start(files);
    // The dead lane starts a new host and converts the rest while the other is still busy.
    ASSERT_TRUE(testing::eventually([&] { return env_.saw("done", 4); }));
    EXPECT_FALSE(env_.saw("done", 1));
    open("go");
    const json answer = batch.get();

    const json& died = answer.at("results")[0];
    EXPECT_EQ(died.at("ok"), false);
    const std::string error = died.at("error");
    EXPECT_NE(error.find("lane host exits"), std::string::npos) << error;
    EXPECT_EQ(error.rfind("PDF host ", 0), 0u) << error;
    for (std::size_t i = 1; i < files.size(); ++i) {
        EXPECT_EQ(answer.at("results")[i].at("ok"), true) << answer.at("results")[i];
    }
    // One host served the slow file throughout; a later one served the files after the death.
    const std::string slow = writer((out() / "slow.txt").string());
    EXPECT_NE(writer((out() / "p3.txt").string()), slow);
    EXPECT_EQ(writer((out() / "p5.txt").string()), writer((out() / "p3.txt").string()));
    EXPECT_EQ(answer.at("cancelled"), false);
    expect_one_start_then_one_outcome(env_.events(), files.size());
}

TEST_F(ParallelBatch, APreviewDuringABatchWaitsForOneFileAtMost) {
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(pdf("p" + std::to_string(i) + ".pdf", hold("go" + std::to_string(i))));
    }
    auto batch = start(files);
    ASSERT_TRUE(
        testing::eventually([&] { return env_.saw("running", 0) && env_.saw("running", 1); }));
    const std::string wanted = pdf("wanted.pdf");
    auto preview = std::async(std::launch::async, [&] { return pdf_preview(runtime_, wanted); });
    // The preview is queued behind the shared host's current file, and goes before its next.
    EXPECT_EQ(preview.wait_for(200ms), std::future_status::timeout);
    open("go0");
    open("go1");
    const bool answered =
        testing::eventually([&] { return preview.wait_for(0s) == std::future_status::ready; }, 10s);
    for (int i = 2; i < 6; ++i) {
        open("go" + std::to_string(i));
    }
    ASSERT_TRUE(answered) << "the preview waited for more than one file";
    EXPECT_EQ(preview.get(), (json{{"ok", true}, {"text", wanted}, {"pages", 1}}));
    const json answer = batch.get();
    EXPECT_EQ(answer.at("results").size(), files.size());
}

TEST_F(ParallelBatch, TheExtraHostStopsWhenTheBatchEndsAndTheSharedHostStays) {
    const json first =
        run_batch(runtime_, {pdf("p1.pdf"), pdf("p2.pdf"), pdf("p3.pdf")}, out().string(), env_);
    ASSERT_EQ(first.at("results").size(), 3u);
    std::set<std::string> writers;
    for (const auto& result : first.at("results")) {
        writers.insert(writer(result.at("outPath")));
    }
    const auto extra = runtime_.lanes->take(1, tmp_.path() / "host");
    EXPECT_FALSE(extra.at(0)->host.has_child());
    EXPECT_TRUE(runtime_.host->host.has_child());

    // One file needs no second lane: the shared host, still running, converts it.
    const json second = run_batch(runtime_, {pdf("single.pdf")}, out().string(), env_);
    EXPECT_EQ(writers.count(writer(second.at("results")[0].at("outPath"))), 1u);
    EXPECT_FALSE(extra.at(0)->host.has_child());
}

TEST_F(ParallelBatch, ExtraHostsRunASingleThreadedEngineAndTheSharedHostDoesNot) {
    // Lanes share the cores with one another; the shared host also serves previews alone.
    const auto extra = runtime_.lanes->take(1, tmp_.path() / "host");
    auto lane = extra.at(0)->host.request({{"op", "flags"}});
    auto shared = runtime_.host->host.request({{"op", "flags"}});
    ASSERT_TRUE(lane && shared);
    EXPECT_EQ(lane.value().at("execArgv"), json::array({"--single-threaded"}));
    EXPECT_EQ(shared.value().at("execArgv"), json::array());
}

}  // namespace
}  // namespace quillmere
