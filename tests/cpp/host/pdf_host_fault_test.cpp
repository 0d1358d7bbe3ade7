// PdfHost and the real sidecar/host.mjs when things go wrong mid-batch: a host killed, stopped or
// flooding its output, a full disk, and the client itself killed.
#include <stdlib.h>
#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/pdf_host.h"
#include "host_test_support.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace quillmere {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The fixtures and the decompression bombs, made once. The text bomb keeps a host busy for as
// long as a test needs when the host may take all the memory it wants.
class PdfHostFault : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fixtures_ = new testing::TempDir();
        const std::string dir = fixtures_->path().string();
        generated_ =
            testing::make_pdf_fixtures(fixtures_->path()) &&
            testing::run_program({"node", QUILLMERE_PDF_GENERATOR, "--bombs", dir}).status == 0;
        testing::set_environment("QUILLMERE_HOST_MEMORY_MB", "100000");
    }
    static void TearDownTestSuite() {
        testing::unset_environment("QUILLMERE_HOST_MEMORY_MB");
        delete fixtures_;
        fixtures_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(generated_) << "the PDF fixture generator failed"; }

    static std::string pdf(const std::string& name) { return (fixtures_->path() / name).string(); }
    static PdfHostOptions options() {
        PdfHostOptions o;
        o.reply_timeout = 8s;
        return o;
    }

    static inline testing::TempDir* fixtures_ = nullptr;
    static inline bool generated_ = false;
};

TEST_F(PdfHostFault, AHostKilledOrStoppedMidBatchFailsOnlyItsFileAndANewHostServesTheRest) {
    // A host ended from outside, or held so that its reply never comes (the client then kills
    // it after the reply time-out).
    struct Fault {
        const char* name;
        bool (*apply)(pid_t);
    };
#ifdef _WIN32
    const Fault faults[] = {{"TerminateProcess", testing::kill_now},
                            {"all threads suspended", testing::suspend_process}};
#else
    const Fault faults[] = {{"SIGKILL", [](pid_t p) { return ::kill(p, SIGKILL) == 0; }},
                            {"SIGTERM", [](pid_t p) { return ::kill(p, SIGTERM) == 0; }},
                            {"SIGSTOP", [](pid_t p) { return ::kill(p, SIGSTOP) == 0; }}};
#endif
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        testing::TempDir folder;
        PdfHost host(options());
        auto first = host.convert(pdf("one-page.pdf"), (folder.path() / "1.txt").string());
        ASSERT_TRUE(first && first.value().at("ok") == true);
        const auto hosts = testing::children_running(testing::kHostWord);
        ASSERT_EQ(hosts.size(), 1u);

        const std::string bomb_out = (folder.path() / "2.txt").string();
        auto second = std::async(std::launch::async,
                                 [&] { return host.convert(pdf("text-bomb.pdf"), bomb_out); });
        ASSERT_TRUE(fault.apply(hosts[0]));
        auto failed = second.get();
        ASSERT_FALSE(failed) << failed.value().dump();
        EXPECT_EQ(failed.error().rfind("PDF host ", 0), 0u) << failed.error();
        EXPECT_TRUE(testing::eventually([&] { return testing::is_gone(hosts[0]); }));

        auto third = host.convert(pdf("ten-pages.pdf"), (folder.path() / "3.txt").string());
        ASSERT_TRUE(third) << third.error();
        EXPECT_EQ(third.value().at("ok"), true);
        EXPECT_EQ(third.value().at("pages"), 10);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"1.txt", "3.txt"}));
    }
}

TEST_F(PdfHostFault, AHostFloodingItsOutputIsReplacedAndOurMemoryStaysBounded) {
#ifdef _WIN32
    GTEST_SKIP() << "the host's written bytes are read from /proc";
#else
    testing::TempDir root;
    testing::install_fake_host(root.path(), "scripted.mjs");
    PdfHostOptions o = options();
    o.package_source_dir = root.path() / "no-package" / "src";
    PdfHost host(o);
    host.set_root(root.path());
    auto chatter = host.request({{"op", "chatter"}});
    ASSERT_TRUE(chatter) << chatter.error();
    const pid_t flooding = chatter.value().at("pid").get<pid_t>();
    // Lines nobody asked for pile up; our side holds a bounded queue of them.
    ASSERT_TRUE(testing::eventually([&] {
        std::ifstream io("/proc/" + std::to_string(flooding) + "/io");
        std::string key;
        long long written = 0;
        while (io >> key >> written && key != "wchar:") {
        }
        return key == "wchar:" && written > 64 * 1024;
    }));
    auto next = host.request({{"op", "echo"}, {"n", 2}});
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next.value().at("ok"), true) << next.value().dump();
    EXPECT_NE(next.value().at("pid"), flooding);
    EXPECT_TRUE(testing::eventually([&] { return testing::is_gone(flooding); }));
#endif
}

TEST_F(PdfHostFault, AFullDiskFailsTheFileWithOneSentenceAndLeavesNothingBehind) {
#ifdef _WIN32
    GTEST_SKIP() << "the small full file system is a tmpfs mount";
#else
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    testing::TempDir mount_point;
    const std::string dir = mount_point.path().string();
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    struct Unmount {
        std::string dir;
        ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
    } unmount{dir};

    // The file system is filled up to its last byte, then an existing text is replaced.
    const fs::path kept = mount_point.path() / "many.txt";
    testing::write_file(kept, "the text from last time\n");
    {
        std::ofstream filler(mount_point.path() / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size())) {
        }
    }
    PdfHost host(options());
    auto reply = host.convert(pdf("many-pages.pdf"), kept.string());
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(
        reply.value(),
        (json{{"ok", false},
              {"error", "Could not write " + kept.string() + ": no space left on the device."}}));
    EXPECT_EQ(testing::read_file(kept), "the text from last time\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(mount_point.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"filler", "many.txt"}));

    // Room again: the same host writes it.
    fs::remove(mount_point.path() / "filler");
    auto again = host.convert(pdf("many-pages.pdf"), kept.string());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again.value().at("ok"), true) << again.value().dump();
#endif
}

// Run in a child process of its own by the test below: converts one PDF, leaves its host's pid
// in a file, then starts a conversion that does not end by itself. With a root given, the host
// is the scripted fake one, which has no watch of its own on its parent.
TEST(PdfHostClientChild, ConvertsUntilKilled) {
    const char* dir = std::getenv("QUILLMERE_TEST_CLIENT_DIR");
    if (dir == nullptr) {
        GTEST_SKIP() << "only run as the client of the test below";
    }
    const fs::path folder(dir);
    PdfHost host;
    if (const char* fake_root = std::getenv("QUILLMERE_TEST_CLIENT_FAKE_ROOT")) {
        host.set_root(fake_root);
        auto echo = host.request({{"op", "echo"}});
        ASSERT_TRUE(echo) << echo.error();
        testing::write_file(folder / "host.pid.tmp", echo.value().at("pid").dump());
        fs::rename(folder / "host.pid.tmp", folder / "host.pid");
        auto never = host.request({{"op", "sleep"}, {"ms", 600000}, {"seq", 1}});
        FAIL() << "the request ended: " << (never ? never.value().dump() : never.error());
    }
    auto first = host.convert((folder / "one-page.pdf").string(), (folder / "1.txt").string());
    ASSERT_TRUE(first && first.value().at("ok") == true);
    const auto hosts = testing::children_running(testing::kHostWord);
    ASSERT_EQ(hosts.size(), 1u);
    testing::write_file(folder / "host.pid.tmp", std::to_string(hosts[0]));
    fs::rename(folder / "host.pid.tmp", folder / "host.pid");
    auto never = host.convert((folder / "text-bomb.pdf").string(), (folder / "2.txt").string());
    FAIL() << "the conversion ended: " << (never ? never.value().dump() : never.error());
}

// The real host also ends by itself once its parent is gone; the fake one shows that the client
// takes its host along by itself.
TEST_F(PdfHostFault, AClientKilledMidBatchTakesItsHostAlongAndNothingIsWrittenLater) {
    testing::TempDir fake_root;
    testing::install_fake_host(fake_root.path(), "scripted.mjs");
#ifdef _WIN32
    // Windows: the client is ended by TerminateProcess, which runs none of its code; the job
    // object its hosts run in is closed with it and takes them along.
    const auto self = vessa::executable_path();
    ASSERT_TRUE(self);
    for (const bool fake : {false, true}) {
        SCOPED_TRACE(fake ? "fake host" : "real host");
        testing::TempDir folder;
        for (const char* name : {"one-page.pdf", "text-bomb.pdf"}) {
            fs::copy_file(pdf(name), folder.path() / name);
        }
        std::vector<std::string> env = testing::environment_without(
            {"QUILLMERE_TEST_CLIENT_DIR", "QUILLMERE_TEST_CLIENT_FAKE_ROOT"});
        env.push_back("QUILLMERE_TEST_CLIENT_DIR=" + folder.path().string());
        if (fake) {
            env.push_back("QUILLMERE_TEST_CLIENT_FAKE_ROOT=" + fake_root.path().string());
        }
        testing::RunningProgram client(
            {vessa::path_to_utf8(*self), "--gtest_filter=PdfHostClientChild.ConvertsUntilKilled"},
            {std::nullopt, env, false});
        const fs::path pid_file = folder.path() / "host.pid";
        const bool started = testing::eventually([&] { return fs::exists(pid_file); }, 60s);
        EXPECT_TRUE(testing::kill_now(client.pid()));
        client.wait();
        ASSERT_TRUE(started) << "the client never started its host: " << client.out();
        const pid_t host = testing::read_pid_file(pid_file);
        EXPECT_TRUE(testing::eventually([&] { return testing::is_gone(host); }, 5s))
            << "the host outlived its client";
        EXPECT_FALSE(fs::exists(folder.path() / "2.txt"));
    }
#else
    for (const bool fake : {false, true}) {
        for (const int signal : {SIGKILL, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(::strsignal(signal)) + (fake ? ", fake host" : ", real host"));
            testing::TempDir folder;
            for (const char* name : {"one-page.pdf", "text-bomb.pdf"}) {
                fs::copy_file(pdf(name), folder.path() / name);
            }
            const std::string filter = "--gtest_filter=PdfHostClientChild.ConvertsUntilKilled";
            std::vector<std::string> env_strings = {"QUILLMERE_TEST_CLIENT_DIR=" +
                                                    folder.path().string()};
            if (fake) {
                env_strings.push_back("QUILLMERE_TEST_CLIENT_FAKE_ROOT=" +
                                      fake_root.path().string());
            }
            for (char** e = environ; *e != nullptr; ++e) {
                env_strings.emplace_back(*e);
            }
            std::vector<char*> envp;
            for (auto& e : env_strings) {
                envp.push_back(e.data());
            }
            envp.push_back(nullptr);
            std::string self = "/proc/self/exe";
            char* argv[] = {self.data(), const_cast<char*>(filter.c_str()), nullptr};
            pid_t client = -1;
            ASSERT_EQ(::posix_spawn(&client, "/proc/self/exe", nullptr, nullptr, argv, envp.data()),
                      0);
            const fs::path pid_file = folder.path() / "host.pid";
            const bool started = testing::eventually([&] { return fs::exists(pid_file); }, 60s);
            if (!started) {
                ::kill(client, SIGKILL);
            }
            ::kill(client, signal);
            int status = 0;
            while (::waitpid(client, &status, 0) < 0 && errno == EINTR) {
            }
            ASSERT_TRUE(started) << "the client never started its host";
            const pid_t host = testing::read_pid_file(pid_file);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
            EXPECT_TRUE(testing::eventually([&] { return testing::is_gone(host); }, 5s))
                << "the host outlived its client";
            EXPECT_FALSE(fs::exists(folder.path() / "2.txt"));
        }
    }
#endif
}

}  // namespace
}  // namespace quillmere
