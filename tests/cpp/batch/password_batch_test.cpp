// Locked PDFs in a batch, with the real PDF host on generated PDFs: a file waits for its
// password while the other lane goes on, wrong passwords and skips leave the host's message, and
// the window's questions (PasswordPrompts) end with an answer or with the batch's cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app_runtime.h"
#include "batch_fixtures.h"
#include "commands/batch.h"
#include "commands/password_prompts.h"
#include "quiet_environment.h"
#include "test_files.h"

namespace quillmere {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::TempDir;
namespace fs = std::filesystem;

using testing::kFixtures;
using testing::kNeeded;
using testing::kWrong;

// A batch environment whose password questions are answered by the test: each question waits
// for the next answer given for its file (a password, or nothing to skip), or for cancel.
class AnsweringEnvironment final : public testing::QuietBatchEnvironment {
  public:
    void progress(const json& event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }

    std::optional<SecretString> password_for(std::size_t index, const std::string&, bool wrong,
                                             const std::atomic<bool>& cancel) override {
        std::unique_lock lock(mutex_);
        asked_[index].push_back(wrong);
        changed_.notify_all();
        while (answers_[index].empty() && !cancel.load()) {
            changed_.wait_for(lock, 20ms);
        }
        if (answers_[index].empty()) {
            return std::nullopt;
        }
        std::optional<std::string> answer = answers_[index].front();
        answers_[index].pop_front();
        if (!answer) {
            return std::nullopt;
        }
        return SecretString(std::string(*answer));
    }

    // Queues the answers to file `index`'s next questions.
    void answer(std::size_t index, std::vector<std::optional<std::string>> answers) {
        std::lock_guard lock(mutex_);
        for (auto& a : answers) {
            answers_[index].push_back(std::move(a));
        }
        changed_.notify_all();
    }

    // The `wrong` flags of the questions asked for file `index` so far.
    std::vector<bool> asked(std::size_t index) {
        std::lock_guard lock(mutex_);
        return asked_[index];
    }

    bool saw(const std::string& status, std::size_t index) {
        std::lock_guard lock(mutex_);
        for (const json& e : events_) {
            if (e.at("status") == status && e.at("index") == index) {
                return true;
            }
        }
        return false;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<json> events_;
    std::map<std::size_t, std::vector<bool>> asked_;
    std::map<std::size_t, std::deque<std::optional<std::string>>> answers_;
};

class PasswordBatch : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(kFixtures / "password-rc4.pdf"));
        // The real host through the build-time root; one extra lane beside the shared host.
        runtime_ = AppRuntime{std::make_shared<std::atomic<bool>>(false),
                              std::make_shared<SharedPdfHost>(), std::make_shared<HostLanes>(1)};
    }

    static std::string pdf(const std::string& name) { return (kFixtures / name).string(); }
    std::string text_of(const std::string& name) const {
        return json::parse(testing::read_file(kFixtures / "expected.json"))
            .at(name)
            .at("text")
            .get<std::string>();
    }

    std::future<json> start(const std::vector<std::string>& files) {
        return std::async(std::launch::async, [this, files] {
            return run_batch(runtime_, files, out_.path().string(), env_);
        });
    }

    TempDir out_;
    AppRuntime runtime_;
    AnsweringEnvironment env_;
};

TEST_F(PasswordBatch, ALockedFileWaitsForItsPasswordWhileTheOtherLaneGoesOn) {
    const std::vector<std::string> files = {pdf("password.pdf"), pdf("one-page.pdf"),
                                            pdf("ten-pages.pdf"), pdf("cjk.pdf")};
    auto batch = start(files);
    ASSERT_TRUE(testing::eventually([&] { return env_.asked(0).size() == 1; }));
    // The other lane converts every other file meanwhile.
    for (std::size_t i = 1; i < files.size(); ++i) {
        ASSERT_TRUE(testing::eventually([&] { return env_.saw("done", i); }, 60s)) << i;
    }
    EXPECT_FALSE(env_.saw("done", 0));
    EXPECT_FALSE(env_.saw("error", 0));
    EXPECT_EQ(batch.wait_for(0s), std::future_status::timeout);

    // A wrong password asks again, saying so; the right one converts the file.
    env_.answer(0, {"not-it", "user-secret"});
    const json answer = batch.get();
    EXPECT_EQ(env_.asked(0), (std::vector<bool>{false, true}));
    ASSERT_EQ(answer.at("results").size(), files.size()) << answer.dump(2);
    for (const json& result : answer.at("results")) {
        EXPECT_EQ(result.at("ok"), true) << result;
    }
    EXPECT_EQ(testing::read_file(out_.path() / "password.txt"), text_of("one-page.pdf"));
    EXPECT_EQ(answer.at("cancelled"), false);
}

TEST_F(PasswordBatch, EachLockedFileGetsItsOwnPasswordOrItsMessage) {
    struct Case {
        const char* file;
        std::vector<std::optional<std::string>> answers;
        std::vector<bool> asked;  // the `wrong` flag of each question
        const char* error;        // nothing: converted
    };
    const std::vector<Case> cases = {
        {"password.pdf", {std::nullopt}, {false}, kNeeded},
        {"password-rc4.pdf", {"nope", std::nullopt}, {false, true}, kWrong},
        {"password-rc4.pdf", {"user-secret"}, {false}, nullptr},
        {"password.pdf", {"a", "b", "user-secret"}, {false, true, true}, nullptr},
    };
    // Copies under other names, so that one batch holds every case.
    std::vector<std::string> files;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fs::path copy = out_.path() / "in" / (std::to_string(i) + "-" + cases[i].file);
        fs::create_directories(copy.parent_path());
        fs::copy_file(kFixtures / cases[i].file, copy);
        files.push_back(copy.string());
        env_.answer(i, cases[i].answers);
    }
    const json answer = start(files).get();
    ASSERT_EQ(answer.at("results").size(), cases.size()) << answer.dump(2);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const json& result = answer.at("results")[i];
        EXPECT_EQ(env_.asked(i), cases[i].asked) << i;
        if (cases[i].error == nullptr) {
            EXPECT_EQ(result.at("ok"), true) << result;
        } else {
            EXPECT_EQ(result.at("ok"), false) << result;
            EXPECT_EQ(result.at("error"), cases[i].error) << i;
            // No right password: the file is skipped, not failed.
            EXPECT_EQ(result.value("skipped", false), true) << result;
            EXPECT_TRUE(env_.saw("skipped", i));
        }
    }
}

TEST_F(PasswordBatch, AnUnlockedBatchAsksNothing) {
    const json answer = start({pdf("one-page.pdf"), pdf("owner-only.pdf")}).get();
    EXPECT_EQ(answer.at("results")[1].at("ok"), true) << answer.dump(2);
    EXPECT_TRUE(env_.asked(0).empty());
    EXPECT_TRUE(env_.asked(1).empty());
}

// The window's environment asks through PasswordPrompts: one event per question, answered by id.
class PromptingEnvironment final : public testing::QuietBatchEnvironment {
  public:
    void progress(const json&) override {}
    std::optional<SecretString> password_for(std::size_t, const std::string& pdf_path, bool wrong,
                                             const std::atomic<bool>& cancel) override {
        return prompts.ask(pdf_path, wrong, cancel, [this](const json& question) {
            std::lock_guard lock(mutex);
            questions.push_back(question);
            return true;
        });
    }
    std::vector<json> asked() {
        std::lock_guard lock(mutex);
        return questions;
    }

    PasswordPrompts prompts;
    std::mutex mutex;
    std::vector<json> questions;
};

TEST_F(PasswordBatch, CancellingEndsAWaitingQuestionAndTheFileKeepsItsMessage) {
    PromptingEnvironment env;
    runtime_.lanes.reset();  // one lane: nothing else starts after the locked file
    auto batch = std::async(std::launch::async, [&] {
        return run_batch(runtime_, {pdf("password.pdf"), pdf("one-page.pdf")}, out_.path().string(),
                         env);
    });
    // Whatever fails below, the batch is cancelled before its future is waited for.
    struct CancelOnExit {
        std::atomic<bool>& cancel;
        ~CancelOnExit() { cancel.store(true); }
    } cancel_on_exit{*runtime_.cancel};
    // The question is counted as waiting before it is announced: wait for both.
    ASSERT_TRUE(testing::eventually(
        [&] { return env.prompts.waiting() == 1 && env.asked().size() == 1; }, 60s));
    const json question = env.asked().at(0);
    EXPECT_EQ(question.at("pdfPath"), pdf("password.pdf"));
    EXPECT_EQ(question.at("wrong"), false);
    runtime_.cancel->store(true);
    const json answer = batch.get();
    EXPECT_EQ(env.prompts.waiting(), 0u);
    EXPECT_EQ(answer.at("cancelled"), true);
    ASSERT_EQ(answer.at("results").size(), 2u) << answer.dump(2);
    EXPECT_EQ(answer.at("results")[0].at("error"), kNeeded);
    EXPECT_EQ(answer.at("results")[1].at("error"), "Cancelled.");
    // The question has ended: a late answer finds nothing to answer.
    EXPECT_FALSE(env.prompts.answer(question.at("requestId").get<std::uint64_t>(),
                                    SecretString(std::string("user-secret"))));
}

TEST(PasswordPrompts, AnswersGoToTheQuestionOfTheirIdOnly) {
    PasswordPrompts prompts;
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::vector<json> questions;
    auto announce = [&](const json& q) {
        std::lock_guard lock(mutex);
        questions.push_back(q);
        return true;
    };
    auto first = std::async(std::launch::async,
                            [&] { return prompts.ask("/a.pdf", false, cancel, announce); });
    auto second = std::async(std::launch::async,
                             [&] { return prompts.ask("/b.pdf", true, cancel, announce); });
    ASSERT_TRUE(testing::eventually([&] { return prompts.waiting() == 2; }));
    ASSERT_TRUE(testing::eventually([&] {
        std::lock_guard lock(mutex);
        return questions.size() == 2;
    }));
    std::map<std::string, json> by_path;
    for (const json& q : questions) {
        by_path[q.at("pdfPath").get<std::string>()] = q;
    }
    const auto id_a = by_path.at("/a.pdf").at("requestId").get<std::uint64_t>();
    const auto id_b = by_path.at("/b.pdf").at("requestId").get<std::uint64_t>();
    EXPECT_NE(id_a, id_b);
    EXPECT_EQ(by_path.at("/b.pdf").at("wrong"), true);
    EXPECT_FALSE(prompts.answer(id_a + id_b + 1, SecretString(std::string("x"))));

    EXPECT_TRUE(prompts.answer(id_b, std::nullopt));  // skipped
    EXPECT_FALSE(second.get().has_value());
    EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
    EXPECT_TRUE(prompts.answer(id_a, SecretString(std::string("pw-a"))));
    EXPECT_FALSE(prompts.answer(id_a, SecretString(std::string("again"))));
    const auto got = first.get();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->reveal(), "pw-a");
    EXPECT_EQ(prompts.waiting(), 0u);
}

TEST(PasswordPrompts, AQuestionThatCannotBeDeliveredEndsAtOnce) {
    PasswordPrompts prompts;
    std::atomic<bool> cancel{false};
    EXPECT_FALSE(prompts.ask("/a.pdf", false, cancel, [](const json&) { return false; }));
    EXPECT_EQ(prompts.waiting(), 0u);
}

TEST(PasswordPrompts, NothingIsAskedOnceTheBatchIsCancelled) {
    PasswordPrompts prompts;
    std::atomic<bool> cancel{true};
    int announced = 0;
    EXPECT_FALSE(prompts.ask("/a.pdf", false, cancel, [&](const json&) {
        announced += 1;
        return true;
    }));
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(prompts.waiting(), 0u);
}

}  // namespace
}  // namespace quillmere
