// Damaged PDFs in a batch with the real PDF host: a file with a page that cannot be read, or one
// that is cut off, is converted with warnings that the result and the "done" event carry; a
// locked file given no password is skipped, not failed.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_runtime.h"
#include "batch_fixtures.h"
#include "commands/batch.h"
#include "quiet_environment.h"
#include "test_files.h"

namespace quillmere {
namespace {

using json = nlohmann::json;
using testing::kFixtures;
using testing::TempDir;
namespace fs = std::filesystem;

// Keeps every progress event so the test can read each file's final status after the batch; the
// mutex guards events_ between progress and last_event.
class WarningsEnvironment final : public testing::QuietBatchEnvironment {
  public:
    void progress(const json& event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }

    // The last event of file `index`.
    json last_event(std::size_t index) {
        std::lock_guard lock(mutex_);
        // Stays null when file `index` reported nothing, so the .at() calls on it below would
        // throw.
        json last;
        for (const json& event : events_) {
            // Later events overwrite earlier ones, leaving the final status of that file.
            if (event.at("index") == index) {
                last = event;
            }
        }
        return last;
    }

  private:
    std::mutex mutex_;
    std::vector<json> events_;
};

TEST(WarningsBatch, DamagedFilesConvertWithWarningsAndALockedFileIsSkipped) {
    TempDir tmp;
    WarningsEnvironment env;
    // A null lane list means no lane beside the shared host.
    AppRuntime runtime{std::make_shared<std::atomic<bool>>(false),
                       std::make_shared<SharedPdfHost>(), nullptr};
    const std::vector<std::string> files = {
        (kFixtures / "page-missing.pdf").string(), (kFixtures / "truncated-update.pdf").string(),
        (kFixtures / "one-page.pdf").string(), (kFixtures / "password.pdf").string()};
    const fs::path out = tmp.path() / "out";
    // Run synchronously here: no password is ever answered, so the locked file at index 3 ends
    // without one.
    const json answer = run_batch(runtime, files, out.string(), env);
    ASSERT_EQ(answer.at("results").size(), files.size()) << answer.dump(2);

    struct Case {
        const char* stem;
        json warnings;  // null: none
        const char* text;
    };
    // The expected warnings give a page number for the unreadable page and a null page for the
    // cut-off file, which concerns no single page; the page-missing text keeps page one followed
    // by a form feed.
    const std::vector<Case> converted = {
        {"page-missing", json::array({{{"page", 2}, {"reason", "Page 2 could not be read"}}}),
         "Page one reads fine.\n\f"},
        {"truncated-update",
         json::array({{{"page", nullptr},
                       {"reason", "The file looks cut off: the text may be incomplete"}}}),
         "First revision text.\n"},
        {"one-page", nullptr, nullptr},
    };
    for (std::size_t i = 0; i < converted.size(); ++i) {
        const json& result = answer.at("results")[i];
        const json done = env.last_event(i);
        EXPECT_EQ(result.at("ok"), true) << result;
        EXPECT_EQ(done.at("status"), "done") << done;
        // Without warnings the key must be absent from both the result and the event, not an empty
        // array.
        if (converted[i].warnings.is_null()) {
            EXPECT_FALSE(result.contains("warnings")) << result;
            EXPECT_FALSE(done.contains("warnings")) << done;
        } else {
            EXPECT_EQ(result.at("warnings"), converted[i].warnings) << result;
            EXPECT_EQ(done.at("warnings"), converted[i].warnings) << done;
            // The output text is checked only for the files converted with warnings.
            EXPECT_EQ(testing::read_file(out / (std::string(converted[i].stem) + ".txt")),
                      converted[i].text);
        }
    }

    // Index 3 is password.pdf: skipped with the host's message, not failed.
    const json& locked = answer.at("results")[3];
    EXPECT_EQ(locked.at("ok"), false);
    EXPECT_EQ(locked.at("skipped"), true);
    EXPECT_EQ(locked.at("error"), "This PDF is protected by a password.");
    EXPECT_EQ(env.last_event(3).at("status"), "skipped");
    EXPECT_EQ(env.last_event(3).at("error"), "This PDF is protected by a password.");
}

}  // namespace
}  // namespace quillmere
