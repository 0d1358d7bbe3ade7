// Batches of scanned PDFs with the real PDF host: pages without text are reported, and with text
// recognition on each page is reported as it is read and a cancel stops the file after its page.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app_runtime.h"
#include "commands/batch.h"
#include "quiet_environment.h"
#include "test_files.h"

namespace quillmere {
namespace {

using json = nlohmann::json;
using testing::TempDir;
namespace fs = std::filesystem;

const fs::path kScans = fs::path(QUILLMERE_FIXTURE_DIR) / "scans";

// Records the progress events; recognition in `languages` when given. `on_event` runs for each.
class ScanEnvironment final : public testing::QuietBatchEnvironment {
  public:
    explicit ScanEnvironment(std::optional<std::string> languages)
        : languages_(std::move(languages)) {}

    std::optional<std::string> ocr_languages() override { return languages_; }
    void progress(const json& event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        if (on_event) {
            on_event(event);
        }
    }

    std::vector<json> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    std::function<void(const json&)> on_event;

  private:
    std::optional<std::string> languages_;
    std::mutex mutex_;
    std::vector<json> events_;
};

class ScanBatch : public ::testing::Test {
  protected:
    fs::path out() const { return tmp_.path() / "out"; }

    TempDir tmp_;
    // One lane: the shared host only, found in the source tree.
    AppRuntime runtime_{std::make_shared<std::atomic<bool>>(false),
                        std::make_shared<SharedPdfHost>(), nullptr};
};

TEST_F(ScanBatch, APdfOfScansConvertsAndSaysHowManyPagesHaveNoText) {
    ScanEnvironment env(std::nullopt);
    const std::string pdf = (kScans / "scanned.pdf").string();
    const json answer = run_batch(runtime_, {pdf}, out().string(), env);
    ASSERT_EQ(answer.at("results").size(), 1u) << answer;
    const json& result = answer.at("results")[0];
    EXPECT_EQ(result.at("ok"), true) << result;
    EXPECT_EQ(result.at("pages"), 2);
    EXPECT_EQ(result.at("pagesWithoutText"), 2);
    EXPECT_FALSE(result.contains("pagesRecognised"));
    const std::vector<json> events = env.events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().at("status"), "running");
    // The host says how far it has read: page 1 at once, later pages once a second at most.
    EXPECT_EQ(events[1].at("status"), "running");
    EXPECT_EQ(events[1].at("page"), 1);
    EXPECT_EQ(events[1].at("pages"), 2);
    EXPECT_EQ(events.back().at("status"), "done");
    EXPECT_EQ(events.back().at("pagesWithoutText"), 2);
    // Without recognition the text is the text layer's: the page number over the second scan.
    EXPECT_EQ(testing::read_file(out() / "scanned.txt"), "\f2\n");
}

TEST_F(ScanBatch, ACancelDuringRecognitionStopsTheFileAfterItsCurrentPage) {
#ifdef _WIN32
    GTEST_SKIP() << "text recognition runs Tesseract, which is not installed for Windows here";
#else
    ScanEnvironment env("eng");
    env.on_event = [this](const json& event) {
        if (event.value("page", 0) == 1) {
            runtime_.cancel->store(true);
        }
    };
    const std::string scanned = (kScans / "scanned.pdf").string();
    const std::string mixed = (kScans / "mixed.pdf").string();
    const json answer = run_batch(runtime_, {scanned, mixed}, out().string(), env);
    EXPECT_EQ(answer.at("cancelled"), true);
    EXPECT_EQ(answer.at("results"),
              (json::array({{{"ok", false}, {"pdfPath", scanned}, {"error", "Cancelled."}}})));
    std::vector<std::string> seen;
    for (const json& e : env.events()) {
        seen.push_back(
            e.at("status").get<std::string>() + " " + std::to_string(e.at("index").get<int>()) +
            (e.contains("page") ? " page " + e.at("page").dump() + "/" + e.at("pages").dump()
                                : ""));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"running 0", "running 0 page 1/2", "cancelled 0"}));
    EXPECT_FALSE(fs::exists(out() / "scanned.txt"));
    EXPECT_FALSE(fs::exists(out() / "mixed.txt"));
#endif
}

TEST_F(ScanBatch, ACancelWrittenRightAfterItsRequestStopsItBeforeItBegins) {
#ifdef _WIN32
    GTEST_SKIP() << "text recognition runs Tesseract, which is not installed for Windows here";
#else
    // As for a lane whose cancel came while it waited for the host lock: the cancel line goes
    // out right behind the request.
    const std::atomic<bool> cancel{true};
    RequestControl control;
    control.cancel = &cancel;
    std::lock_guard lock(runtime_.host->lock);
    const auto reply = runtime_.host->host.request({{"op", "preview"},
                                                    {"pdfPath", (kScans / "scanned.pdf").string()},
                                                    {"ocr", {{"languages", "eng"}}},
                                                    {"progress", true}},
                                                   control);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply.value(), (json{{"ok", false}, {"error", "Cancelled."}, {"cancelled", true}}));
#endif
}

}  // namespace
}  // namespace quillmere
