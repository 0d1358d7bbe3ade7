// The single-instance loop (ChannelSingleInstance) over a channel of this test that keeps the
// instance locks and listeners of every "process" in memory, as a platform keeps them for a user.
#include "vessa/channel_single_instance.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "fake_app.h"
#include "test_files.h"
#include "vessa/path_text.h"

namespace {

using quillmere::testing::eventually;
using quillmere::testing::FakeApp;

// What the platform shares between the processes of one user: who holds each lock, who listens
// under each identifier, and the faults a test asks for.
struct MemoryPlatform {
    // The mutex guards the holders and listeners maps; the three fault strings below are read
    // without it.
    std::mutex mutex;
    // Maps an identifier to the channel that took its lock; the pointer is only stored and
    // compared by presence, never dereferenced.
    std::map<std::string, const void*> holders;
    // One sink per identifier: a later listen under the same identifier replaces the earlier sink.
    std::map<std::string, vessa::InstanceChannel::RequestSink> listeners;
    // A non-empty text makes the matching channel call fail with exactly that text; empty means no
    // fault.
    std::string open_error;
    std::string listen_error;
    std::string send_error;

    // Returns a copy of the sink, so a caller can invoke it after the mutex is released; null when
    // nobody listens.
    vessa::InstanceChannel::RequestSink listener(const std::string& identifier) {
        std::lock_guard lock(mutex);
        auto it = listeners.find(identifier);
        return it == listeners.end() ? nullptr : it->second;
    }
    bool locked(const std::string& identifier) {
        std::lock_guard lock(mutex);
        return holders.contains(identifier);
    }
};

// Each channel is one process's endpoint into the shared platform; locked_ and listening_ record
// what this endpoint put into the maps, so its release and stop_listening remove only entries it
// added.
class MemoryChannel final : public vessa::InstanceChannel {
  public:
    MemoryChannel(std::shared_ptr<MemoryPlatform> platform, bool listener_may_lack_lock)
        : platform_(std::move(platform)), may_lack_lock_(listener_may_lack_lock) {}
    // Stops listening before releasing the lock, as a process that ends would; both calls do
    // nothing if this channel took neither.
    ~MemoryChannel() override {
        stop_listening();
        release();
    }

    // The fault is checked first, so a failed open leaves identifier_ empty; otherwise the
    // identifier keys every later lock, send and listen call.
    vessa::Result<vessa::Done> open(const std::string& identifier) override {
        if (!platform_->open_error.empty()) {
            return vessa::Err{platform_->open_error};
        }
        identifier_ = identifier;
        return vessa::Done{};
    }
    // For kId this gives "memory:io.example.memory", the name the no-answer error text below
    // expects.
    std::string lock_name() const override { return "memory:" + identifier_; }
    // Checking and taking happen under one mutex hold, so two processes racing cannot both win; a
    // taken lock is a false result, not an error.
    vessa::Result<bool> try_lock() override {
        std::lock_guard lock(platform_->mutex);
        if (platform_->holders.contains(identifier_)) {
            return false;
        }
        platform_->holders[identifier_] = this;
        locked_ = true;
        return true;
    }
    bool holds_lock() const override { return locked_; }
    // Erases only when this channel took the lock, so a channel that lost try_lock never frees
    // another holder's lock.
    void release() override {
        std::lock_guard lock(platform_->mutex);
        if (locked_) {
            platform_->holders.erase(identifier_);
        }
        locked_ = false;
    }
    // nullopt means nobody listens, which differs from a failed send; the sink runs synchronously
    // on the caller's thread and its accepted flag is discarded here.
    std::optional<vessa::Result<vessa::Done>> send(const std::string& line) override {
        if (!platform_->send_error.empty()) {
            return vessa::Result<vessa::Done>(vessa::Err{platform_->send_error});
        }
        auto sink = platform_->listener(identifier_);
        if (!sink) {
            return std::nullopt;
        }
        sink(line);
        return vessa::Result<vessa::Done>(vessa::Done{});
    }
    // Overwrites any sink already registered under this identifier, and marks listening_ so this
    // channel's stop_listening erases it later.
    vessa::Result<vessa::Done> listen(RequestSink sink) override {
        if (!platform_->listen_error.empty()) {
            return vessa::Err{platform_->listen_error};
        }
        std::lock_guard lock(platform_->mutex);
        platform_->listeners[identifier_] = std::move(sink);
        listening_ = true;
        return vessa::Done{};
    }
    void stop_listening() override {
        std::lock_guard lock(platform_->mutex);
        if (listening_) {
            platform_->listeners.erase(identifier_);
        }
        listening_ = false;
    }
    // The test of a listener without the lock toggles this to choose whether a launch hands over
    // or keeps the lock.
    bool listener_may_lack_lock() const override { return may_lack_lock_; }

  private:
    std::shared_ptr<MemoryPlatform> platform_;
    bool may_lack_lock_;
    std::string identifier_;
    bool locked_ = false;
    bool listening_ = false;
};

// Every Process puts this identifier in its app context, and the tests look it up as the key of
// the platform's maps.
constexpr char kId[] = "io.example.memory";

// One process of the program: its app handle and its single-instance service.
struct Process {
    // The handler captures this, so a Process must stay where it was built; the identifier and
    // args are set after the service exists but before any start.
    explicit Process(const std::shared_ptr<MemoryPlatform>& platform,
                     std::vector<std::string> args = {"quillmere"},
                     std::chrono::milliseconds lock_wait = vessa::ChannelSingleInstance::kLockWait,
                     bool listener_may_lack_lock = false)
        : instance(
              std::make_unique<MemoryChannel>(platform, listener_may_lack_lock),
              [this](vessa::AppHandle&, const vessa::SecondLaunch& launch) {
                  // Records each launch the holder's handler receives; it only fills once the
                  // app's queued tasks run.
                  launches.push_back(launch);
              },
              lock_wait) {
        app.mutable_context().identifier = kId;
        app.set_args(std::move(args));
    }
    // Declared before instance, so app and launches exist when the service is built and still
    // exist while it is destroyed.
    FakeApp app;
    std::vector<vessa::SecondLaunch> launches;
    vessa::ChannelSingleInstance instance;
};

TEST(ChannelSingleInstance, ALaterLaunchHandsItsArgumentsAndFolderToTheHolderAndEnds) {
    auto platform = std::make_shared<MemoryPlatform>();
    Process first(platform);
    auto started = first.instance.start(first.app);
    ASSERT_TRUE(started) << started.error();
    EXPECT_FALSE(started.value().exit_now);
    EXPECT_TRUE(platform->locked(kId));

    Process second(platform, {"quillmere", "Überall b.pdf"});
    auto handed = second.instance.start(second.app);
    ASSERT_TRUE(handed) << handed.error();
    EXPECT_TRUE(handed.value().exit_now);
    EXPECT_EQ(handed.value().exit_code, 0);

    // The handler runs on the holder's event loop, not on the channel's thread.
    EXPECT_TRUE(first.launches.empty());
    first.app.run_tasks();
    ASSERT_EQ(first.launches.size(), 1u);
    EXPECT_EQ(first.launches[0].args, (std::vector<std::string>{"quillmere", "Überall b.pdf"}));
    // Both processes share this test's current folder, so the handed working folder equals it in
    // UTF-8.
    EXPECT_EQ(first.launches[0].working_folder,
              vessa::path_to_utf8(std::filesystem::current_path()));

    // Once the holder has let go, the next launch runs on its own.
    first.instance.stop(first.app);
    // stop released the lock, which is why the third launch below becomes the holder.
    EXPECT_FALSE(platform->locked(kId));
    Process third(platform);
    auto alone = third.instance.start(third.app);
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_FALSE(alone.value().exit_now);
}

TEST(ChannelSingleInstance, ALaunchWaitsWhileTheHolderKeepsTheLockWithoutListening) {
    auto platform = std::make_shared<MemoryPlatform>();
    Process first(platform);
    ASSERT_TRUE(first.instance.start(first.app));
    first.instance.stop_listening();  // quitting: the lock is still held
    EXPECT_TRUE(platform->locked(kId));
    EXPECT_FALSE(platform->listener(kId));

    // Atomic because it is written on the async thread and read here by eventually.
    std::atomic<bool> done{false};
    auto later = std::async(std::launch::async, [&] {
        Process second(platform);
        auto result = second.instance.start(second.app);
        done = true;
        return result;
    });
    // eventually returning false means start was still blocked 200 ms later; this relies on
    // kLockWait being longer than that.
    EXPECT_FALSE(eventually([&] { return done.load(); }, std::chrono::milliseconds(200)));
    first.instance.stop(first.app);
    // Waits for the async start; its Process is destroyed inside that thread when the lambda
    // returns.
    const auto result = later.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result.value().exit_now);
}

TEST(ChannelSingleInstance, AHolderThatNeverListensEndsTheWaitWithAnError) {
    auto platform = std::make_shared<MemoryPlatform>();
    Process first(platform);
    ASSERT_TRUE(first.instance.start(first.app));
    first.instance.stop_listening();

    // A 100 ms lock wait makes the start give up quickly instead of waiting the default time.
    Process second(platform, {"quillmere"}, std::chrono::milliseconds(100));
    const auto result = second.instance.start(second.app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "single instance: another instance holds memory:io.example.memory but does not "
              "answer");
    // The first still holds the lock; the second took nothing.
    first.instance.stop(first.app);
    EXPECT_FALSE(platform->locked(kId));
}

// The cases show a line is accepted only as a JSON object with an args array; non-string elements
// are dropped, and a non-string cwd becomes an empty folder.
TEST(ChannelSingleInstance, LinesThatAreNotLaunchRequestsAreRefused) {
    struct Case {
        std::string line;
        bool accepted;
        std::vector<std::string> args;
        std::string working_folder;
    };
    const std::vector<Case> cases = {
        {"", false, {}, ""},
        {"not json", false, {}, ""},
        {"[\"quillmere\"]", false, {}, ""},
        {"\"args\"", false, {}, ""},
        {"{}", false, {}, ""},
        {R"({"cwd":"/tmp"})", false, {}, ""},
        {R"({"args":"a.pdf"})", false, {}, ""},
        {R"({"args":null,"cwd":"/tmp"})", false, {}, ""},
        {R"({"args":[]})", true, {}, ""},
        {R"({"args":["quillmere",3,"a.pdf",null],"cwd":7})", true, {"quillmere", "a.pdf"}, ""},
        {R"({"args":["quillmere"],"cwd":"/home/x"})", true, {"quillmere"}, "/home/x"},
    };
    auto platform = std::make_shared<MemoryPlatform>();
    Process holder(platform);
    ASSERT_TRUE(holder.instance.start(holder.app));
    // Taking the sink straight from the platform feeds lines to the holder without a second
    // process; its result is whether the line was accepted.
    auto sink = platform->listener(kId);
    ASSERT_TRUE(sink);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Cleared per case so each case sees only the launch its own line caused.
        holder.launches.clear();
        EXPECT_EQ(sink(c.line), c.accepted);
        // Tasks run even for refused lines, so a launch posted by mistake would still show up.
        holder.app.run_tasks();
        if (!c.accepted) {
            EXPECT_TRUE(holder.launches.empty());
            continue;
        }
        ASSERT_EQ(holder.launches.size(), 1u);
        EXPECT_EQ(holder.launches[0].args, c.args);
        EXPECT_EQ(holder.launches[0].working_folder, c.working_folder);
    }
}

TEST(ChannelSingleInstance, ALaunchThatGetsTheLockHandsOverToAListenerWithoutItWhereOneMayRun) {
    for (const bool may_lack_lock : {true, false}) {
        SCOPED_TRACE(may_lack_lock);
        auto platform = std::make_shared<MemoryPlatform>();
        // A running instance of an older release: it listens but no longer holds the lock.
        std::vector<std::string> heard;
        // Registered directly with no holders entry, this sink acts as a listener that does not
        // hold the lock.
        platform->listeners[kId] = [&heard](const std::string& line) {
            heard.push_back(line);
            return true;
        };
        Process launch(platform, {"quillmere", "a.pdf"}, vessa::ChannelSingleInstance::kLockWait,
                       may_lack_lock);
        auto result = launch.instance.start(launch.app);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result.value().exit_now, may_lack_lock);
        EXPECT_EQ(heard.size(), may_lack_lock ? 1u : 0u);
        // When it hands over, the launch lets go of the lock it had taken before ending; otherwise
        // it keeps it and runs alone.
        EXPECT_EQ(platform->locked(kId), !may_lack_lock);
        launch.instance.stop(launch.app);
    }
}

TEST(ChannelSingleInstance, StartedAgainAfterStopListeningItListensWithTheLockItHolds) {
    auto platform = std::make_shared<MemoryPlatform>();
    Process holder(platform);
    ASSERT_TRUE(holder.instance.start(holder.app));
    holder.instance.stop_listening();
    EXPECT_FALSE(platform->listener(kId));
    // The lock is still held from the first start, so this start only listens again and does not
    // exit.
    auto again = holder.instance.start(holder.app);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again.value().exit_now);
    EXPECT_TRUE(platform->listener(kId));
    EXPECT_TRUE(platform->locked(kId));
}

TEST(ChannelSingleInstance, AFailureOfTheChannelEndsTheStartWithItsTextAndNoLockHeld) {
    struct Case {
        std::string name;
        // Pointer to the MemoryPlatform string that is made to fail for this case.
        std::string MemoryPlatform::*fault;
        bool other_holder;  // another instance holds the lock and listens
    };
    const std::vector<Case> cases = {
        {"open", &MemoryPlatform::open_error, false},
        {"listen", &MemoryPlatform::listen_error, false},
        {"send", &MemoryPlatform::send_error, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto platform = std::make_shared<MemoryPlatform>();
        std::optional<Process> other;
        // Only a send needs someone to send to, so a holder is started first, before the fault is
        // set.
        if (c.other_holder) {
            other.emplace(platform);
            ASSERT_TRUE(other->instance.start(other->app));
        }
        platform.get()->*c.fault = "single instance: " + c.name + " failed";
        Process launch(platform);
        const auto result = launch.instance.start(launch.app);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "single instance: " + c.name + " failed");
        if (other) {
            other->instance.stop(other->app);
        }
        // Covers both a launch whose listen failed after it took the lock and the other holder
        // stopped above: no holder entry may remain.
        EXPECT_FALSE(platform->locked(kId));
    }
}

}  // namespace
