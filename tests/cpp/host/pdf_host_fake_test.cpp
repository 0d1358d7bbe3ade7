// PdfHost against small misbehaving hosts run by the real node: launch contract, ready line,
// deaths, time-outs, bad replies and what is left behind after failures.
#include <stdlib.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#endif

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host_paths.h"
#include "host/pdf_host.h"
#include "host_test_support.h"

namespace quillmere {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::TempDir;
namespace fs = std::filesystem;

class PdfHostFake : public ::testing::Test {
  protected:
    // Short limits; the package source folder points at an empty place so that only the
    // root's own script is ever found.
    PdfHostOptions options(std::chrono::milliseconds ready = 10s,
                           std::chrono::milliseconds reply = 10s) const {
        PdfHostOptions o;
        o.ready_timeout = ready;
        o.reply_timeout = reply;
        o.package_source_dir = tmp_.path() / "no-package" / "src";
        return o;
    }

    fs::path root(const std::string& name = "root") const { return tmp_.path() / name; }

    std::unique_ptr<PdfHost> host_with(const std::string& fake, PdfHostOptions o,
                                       const std::string& root_name = "root") {
        testing::install_fake_host(root(root_name), fake);
        auto host = std::make_unique<PdfHost>(std::move(o));
        host->set_root(root(root_name));
        return host;
    }
    std::unique_ptr<PdfHost> host_with(const std::string& fake) {
        return host_with(fake, options());
    }

    // The pid of the host serving `host`, asked through an echo request.
    static pid_t echo_pid(PdfHost& host) {
        auto reply = host.request({{"op", "echo"}});
        EXPECT_TRUE(reply) << reply.error();
        return reply ? reply.value().at("pid").get<pid_t>() : -1;
    }

    TempDir tmp_;
};

// The fake host's arguments for a script argument given as `script`: as given on Linux; on
// Windows as node reports them, made absolute from its working folder `cwd`.
json script_argv(const std::string& script, [[maybe_unused]] const fs::path& cwd) {
#ifdef _WIN32
    return json::array({(cwd / fs::path(script)).lexically_normal().string()});
#else
    return json::array({script});
#endif
}

TEST_F(PdfHostFake, LaunchesNodeWithScriptArgumentWorkingFolderAndEnvironment) {
    testing::set_environment("NODE_PATH", "/somewhere/else");  // replaced, not kept
    auto host = host_with("scripted.mjs");
    auto reply = host->request({{"op", "echo"}, {"b", 1}, {"a", "x"}});
    testing::unset_environment("NODE_PATH");
    ASSERT_TRUE(reply) << reply.error();
    const json& r = reply.value();
    EXPECT_EQ(r.at("cwd"), fs::canonical(root()).string());
    EXPECT_EQ(r.at("argv"), script_argv("sidecar/host.mjs", fs::canonical(root())));
    EXPECT_EQ(r.at("execArgv"), json::array());
#ifdef _WIN32
    EXPECT_EQ(r.at("nodePath"), with_forward_slashes((root() / "node_modules").string()));
#else
    EXPECT_EQ(r.at("nodePath"), (root() / "node_modules").string());
#endif
    EXPECT_EQ(r.at("noWarnings"), "1");
    EXPECT_EQ(r.at("raw"), R"({"a":"x","b":1,"op":"echo"})");
    EXPECT_TRUE(host->has_child());

    // One host serves every request; members are written in name order, compactly.
    auto preview = host->preview("/in/a b.pdf");
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(preview.value().at("raw"), R"({"op":"preview","pdfPath":"/in/a b.pdf"})");
    EXPECT_EQ(preview.value().at("pid"), r.at("pid"));
    auto convert = host->convert("/in/a.pdf", "/out/a.txt");
    ASSERT_TRUE(convert) << convert.error();
    EXPECT_EQ(convert.value().at("raw"),
              R"({"op":"convert","outPath":"/out/a.txt","pdfPath":"/in/a.pdf"})");
    EXPECT_EQ(convert.value().at("pid"), r.at("pid"));

    // A path that is not UTF-8 travels with U+FFFD in place of the bad byte.
    auto odd = host->preview("/in/\xFF.pdf");
    ASSERT_TRUE(odd) << odd.error();
    EXPECT_EQ(odd.value().at("message").at("pdfPath"), "/in/\xEF\xBF\xBD.pdf");
}

TEST_F(PdfHostFake, SingleThreadedEngineIsAskedOfTheNextHostStarted) {
    PdfHostOptions o = options();
    o.single_threaded_engine = true;
    auto host = host_with("scripted.mjs", o);
    auto reply = host->request({{"op", "echo"}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply.value().at("execArgv"), json::array({"--single-threaded"}));
    EXPECT_EQ(reply.value().at("argv").back(),
              script_argv("sidecar/host.mjs", fs::canonical(root())).back());

    // The running host keeps its engine; the next one started gets the new setting.
    host->set_single_threaded_engine(false);
    EXPECT_EQ(host->request({{"op", "echo"}}).value().at("execArgv").size(), 1u);
    host->stop();
    reply = host->request({{"op", "echo"}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply.value().at("execArgv"), json::array());
}

TEST_F(PdfHostFake, ScriptFoundOnlyThroughBuildTimeFallback) {
    // Under the root: the argument is the relative path, "/" separated.
    {
        PdfHostOptions o = options();
        o.package_source_dir = root() / "pkg" / "src";
        fs::create_directories(root() / "pkg" / "src");
        testing::install_fake_host(root() / "pkg", "scripted.mjs");
        PdfHost host(o);
        host.set_root(root());
        auto reply = host.request({{"op", "echo"}});
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply.value().at("argv"),
                  script_argv("pkg/src/../sidecar/host.mjs", fs::canonical(root())));
        EXPECT_EQ(reply.value().at("cwd"), fs::canonical(root()).string());
    }
    // Outside the root: the whole path.
    {
        PdfHostOptions o = options();
        o.package_source_dir = tmp_.path() / "pkg" / "src";
        fs::create_directories(tmp_.path() / "pkg" / "src");
        testing::install_fake_host(tmp_.path() / "pkg", "scripted.mjs");
        fs::create_directories(root("elsewhere"));
        PdfHost host(o);
        host.set_root(root("elsewhere"));
        auto reply = host.request({{"op", "echo"}});
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(
            reply.value().at("argv"),
            script_argv((tmp_.path() / "pkg" / "src" / ".." / "sidecar" / "host.mjs").string(),
                        fs::canonical(root("elsewhere"))));
    }
}

TEST_F(PdfHostFake, ReadyLineFailuresKillTheHost) {
    struct Case {
        const char* fake;
        const char* message;
    };
    for (const Case& c :
         {Case{"log-before-ready.mjs", "PDF host did not become ready: loading fonts"},
          Case{"error-ready.mjs", "Node.js 22.13 or newer is needed; found 18.0.0."}}) {
        auto host = host_with(c.fake, options(), c.fake);
        auto reply = host->request({{"op", "echo"}});
        ASSERT_FALSE(reply) << c.fake;
        EXPECT_EQ(reply.error(), c.message);
        EXPECT_FALSE(host->has_child()) << c.fake;
        const pid_t pid = testing::read_pid_file(root(c.fake) / "host.pid");
        EXPECT_FALSE(testing::process_exists(pid)) << c.fake;
    }
}

TEST_F(PdfHostFake, HostThatNeverGetsReadyTimesOutAndIsKilled) {
#ifdef _WIN32
    // Node under Wine seldom runs its first line within a second.
    auto host = host_with("never-ready.mjs", options(5s));
    const std::string limit = "5 seconds";
#else
    auto host = host_with("never-ready.mjs", options(1s));
    const std::string limit = "1 second";
#endif
    auto reply = host->request({{"op", "echo"}});
    ASSERT_FALSE(reply);
    const std::string timed_out =
        "PDF host timed out waiting for response: it did not get ready within " + limit;
    const std::string with_message = timed_out + " (its last message: warming up)";
    EXPECT_FALSE(host->has_child());
    EXPECT_TRUE(testing::children_running(testing::kHostWord).empty());
    // On a busy machine the host may not even have run its first line within the limit. Once
    // it wrote its pid file it had written its message, and the message is quoted.
    if (fs::exists(root() / "host.pid")) {
        EXPECT_EQ(reply.error(), with_message);
        EXPECT_FALSE(testing::process_exists(testing::read_pid_file(root() / "host.pid")));
    } else {
        EXPECT_TRUE(reply.error() == timed_out || reply.error() == with_message) << reply.error();
    }
}

TEST_F(PdfHostFake, HostExitingWhileAwaitedIsReportedAndTheNextRequestStartsAnew) {
    auto host = host_with("scripted.mjs");
    const pid_t first = echo_pid(*host);
    auto reply = host->request({{"op", "exit"}, {"code", 3}, {"stderr", "fatal: disk on fire"}});
    ASSERT_FALSE(reply);
    // The end of output is usually seen first; the 200 ms exit check may win instead.
    EXPECT_TRUE(reply.error() == "PDF host closed stdout: fatal: disk on fire" ||
                reply.error() == "PDF host exited (exit 3): fatal: disk on fire")
        << reply.error();
    EXPECT_FALSE(host->has_child());
    const pid_t second = echo_pid(*host);
    EXPECT_NE(second, first);
    EXPECT_TRUE(host->has_child());
}

TEST_F(PdfHostFake, HostDeadBetweenRequestsFailsOnlyTheNextRequest) {
    auto host = host_with("scripted.mjs");
    auto reply = host->request({{"op", "reply-then-exit"}, {"code", 7}, {"stderr", "bye"}});
    ASSERT_TRUE(reply) << reply.error();
    const pid_t first = reply.value().at("pid").get<pid_t>();
    ASSERT_TRUE(testing::wait_until_ended(first));

    auto failed = host->request({{"op", "echo"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "PDF host exited (exit 7). bye");
    EXPECT_FALSE(host->has_child());
    EXPECT_NE(echo_pid(*host), first);
}

TEST_F(PdfHostFake, HostKilledBySignalBetweenRequestsNamesTheSignal) {
    auto host = host_with("scripted.mjs");
    const pid_t first = echo_pid(*host);
    ASSERT_TRUE(testing::kill_now(first));
    ASSERT_TRUE(testing::wait_until_ended(first));

    auto failed = host->request({{"op", "echo"}});
    ASSERT_FALSE(failed);
#ifdef _WIN32
    // TerminateProcess gives the exit code it is told (the test's kill: 1).
    EXPECT_EQ(failed.error(), "PDF host exited (exit 1). ");  // empty tail, ". " stays
#else
    EXPECT_EQ(failed.error(), "PDF host exited (signal 9). ");  // empty tail, ". " stays
#endif
    EXPECT_NE(echo_pid(*host), first);
}

TEST_F(PdfHostFake, FailedStatusCheckForgetsTheHost) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no SIGCHLD: a started process stays known until it is waited for";
#else
    auto host = host_with("scripted.mjs");
    const pid_t first = echo_pid(*host);
    // With SIGCHLD ignored the system reaps ended children itself, so asking fails.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    const bool gone = testing::eventually([&] { return !testing::process_exists(first); });
    auto failed = host->request({{"op", "echo"}});
    ::sigaction(SIGCHLD, &previous, nullptr);
    ASSERT_TRUE(gone);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "PDF host status check failed: No child processes (os error 10)");
    EXPECT_FALSE(host->has_child());
    EXPECT_NE(echo_pid(*host), first);
#endif
}

TEST_F(PdfHostFake, ReplyThatIsNotJsonFailsButTheHostKeepsRunning) {
    auto host = host_with("scripted.mjs");
    const pid_t first = echo_pid(*host);
    auto reply = host->request({{"op", "raw"}, {"line", "not json"}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(),
              "Invalid PDF host response: [json.exception.parse_error.101] parse error at line 1, "
              "column 2: syntax error while parsing value - invalid literal; last read: 'no' "
              "(not json)");
    EXPECT_TRUE(host->has_child());
    EXPECT_EQ(echo_pid(*host), first);

    // Any JSON value is a reply, whatever its kind.
    auto number = host->request({{"op", "raw"}, {"line", " 42 "}});
    ASSERT_TRUE(number) << number.error();
    EXPECT_EQ(number.value(), json(42));
}

TEST_F(PdfHostFake, OutputThatIsNotUtf8IsAReadError) {
    auto host = host_with("scripted.mjs");
    const pid_t first = echo_pid(*host);
    auto reply = host->request({{"op", "bytes"}, {"hex", "7bff7d0a"}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "PDF host read error: stream did not contain valid UTF-8");
    // The output reader has ended, so nothing more could be heard from that host: it is
    // stopped, and the next request gets a new one.
    EXPECT_FALSE(host->has_child());
    EXPECT_FALSE(testing::process_exists(first));
    const pid_t second = echo_pid(*host);
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
}

TEST_F(PdfHostFake, OutputLineLongerThanTheLimitStopsTheHostWithAClearMessage) {
    PdfHostOptions o = options();
    o.max_output_line = 4096;
    auto host = host_with("scripted.mjs", std::move(o));
    const pid_t first = echo_pid(*host);
    // One line of exactly the limit is a reply; one byte more is not.
    const std::string fits = "\"" + std::string(4094, 'x') + "\"";
    auto reply = host->request({{"op", "raw"}, {"line", fits}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply.value(), json(std::string(4094, 'x')));
    auto long_line = host->request({{"op", "raw"}, {"line", fits + " "}});
    ASSERT_FALSE(long_line);
    EXPECT_EQ(long_line.error(),
              "PDF host read error: a line of its output is longer than 4096 bytes, so the host "
              "was stopped");
    EXPECT_FALSE(host->has_child());
    EXPECT_FALSE(testing::process_exists(first));
    EXPECT_NE(echo_pid(*host), first);
}

TEST_F(PdfHostFake, ProgressLinesKeepALongRequestAliveAndAStallIsNamedInTheMessage) {
    auto host = host_with("scripted.mjs", options(10s, 2s));
    std::vector<json> seen;
    RequestControl control;
    control.progress = [&](const json& progress) { seen.push_back(progress); };
    // Ten pages 250 ms apart: 2.5 s in all, longer than the 2 s limit, but never 2 s without
    // a sign of life.
    auto reply = host->request(
        {{"op", "pages"}, {"count", 10}, {"pages", 10}, {"ms", 250}, {"seq", 7}}, control);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply.value(), (json{{"ok", true}, {"seq", 7}}));
    ASSERT_EQ(seen.size(), 10u);
    EXPECT_EQ(seen.back(), (json{{"page", 10}, {"pages", 10}}));

    // Progress lines are never taken for the reply, even when nobody follows them.
    auto unfollowed =
        host->request({{"op", "pages"}, {"count", 2}, {"pages", 2}, {"ms", 10}, {"seq", 8}});
    ASSERT_TRUE(unfollowed) << unfollowed.error();
    EXPECT_EQ(unfollowed.value().at("seq"), 8);

    struct Case {
        json message;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {{{"op", "pages"}, {"count", 2}, {"pages", 9}, {"ms", 100}, {"stall", true}},
         "page 3 of 9 was not read within 2 seconds, so this PDF was given up"},
        {{{"op", "pages"}, {"count", 2}, {"pages", 2}, {"ms", 100}, {"stall", true}},
         "all 2 pages were read, but no answer came within 2 seconds, so this PDF was given up"},
        {{{"op", "sleep"}, {"ms", 5000}},
         "no page of this PDF was read within 2 seconds, so this PDF was given up"},
    };
    for (const auto& c : cases) {
        auto stalled = host->request(c.message);
        ASSERT_FALSE(stalled) << c.message;
        EXPECT_EQ(stalled.error(), "PDF host timed out waiting for response: " + c.cause);
        EXPECT_FALSE(host->has_child());
    }
}

TEST_F(PdfHostFake, ErrorOutputFloodKeepsOnlyLinesAfterTheTailWasEmptied) {
    auto host = host_with("scripted.mjs");
    // 100-byte lines: after line 164 the tail holds 16400 bytes, so it is emptied before 165.
    auto reply =
        host->request({{"op", "stderr-flood"}, {"count", 170}, {"width", 100}, {"code", 4}});
    ASSERT_FALSE(reply);
    std::string tail;
    for (int i = 165; i <= 170; ++i) {
        std::string line = "line-0" + std::to_string(i);
        line.resize(99, '.');
        tail += (tail.empty() ? "" : "\n") + line;
    }
    EXPECT_TRUE(reply.error() == "PDF host closed stdout: " + tail ||
                reply.error() == "PDF host exited (exit 4): " + tail)
        << reply.error();
}

TEST_F(PdfHostFake, NodeMissingStartsNoProcessAndNoThreads) {
    fs::create_directories(tmp_.path() / "no-node");
    PdfHostOptions o = options();
    o.path_env = (tmp_.path() / "no-node").string();
    auto host = host_with("scripted.mjs", o);
    const std::size_t threads = testing::thread_count();
    const std::size_t fds = testing::open_fd_count();
    auto reply = host->request({{"op", "echo"}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(),
              "Node.js not found on PATH. Install Node 22.13 or newer to run PDF extraction.");
    EXPECT_FALSE(host->has_child());
    EXPECT_LE(testing::thread_count(), threads);
    EXPECT_LE(testing::open_fd_count(), fds);
}

TEST_F(PdfHostFake, NodeInstalledBesideTheHostComesBeforePath) {
#ifdef _WIN32
    GTEST_SKIP() << "the stand-in runtimes are shell scripts";
#else
    // The installed layout's own runtime: a node under root/node/bin that notes its start and
    // runs the real one. PATH holds no node at all, then a different one that must not run.
    const auto real_node = find_program_on_path("node", std::getenv("PATH"));
    ASSERT_TRUE(real_node);
    const fs::path marker = tmp_.path() / "bundled-ran";
    auto host = host_with("scripted.mjs", options());
    testing::write_file(root() / "node" / "bin" / "node", "#!/bin/sh\necho ran >> '" +
                                                              marker.string() + "'\nexec '" +
                                                              real_node->string() + "' \"$@\"\n");
    ::chmod((root() / "node" / "bin" / "node").c_str(), 0755);
    const fs::path other = tmp_.path() / "other-bin";
    testing::write_file(other / "node", "#!/bin/sh\nexit 7\n");
    ::chmod((other / "node").c_str(), 0755);

    for (const fs::path& path : {tmp_.path() / "no-node", other}) {
        fs::create_directories(path);
        PdfHostOptions o = options();
        o.path_env = path.string();
        PdfHost bundled(o);
        bundled.set_root(root());
        auto reply = bundled.request({{"op", "echo"}});
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply.value().at("argv"), json::array({"sidecar/host.mjs"}));
    }
    EXPECT_EQ(testing::read_file(marker), "ran\nran\n");
#endif
}

TEST_F(PdfHostFake, ProgramThatCannotStartLeavesNothingBehind) {
    const fs::path bin = tmp_.path() / "bad-node";
#ifdef _WIN32
    testing::write_file(bin / "node.exe", "this is not a program\n");
#else
    testing::write_file(bin / "node", "this is not a program\n");
    ::chmod((bin / "node").c_str(), 0755);
#endif
    PdfHostOptions o = options();
    o.path_env = bin.string();
    auto host = host_with("scripted.mjs", o);
    const std::size_t threads = testing::thread_count();
    const std::size_t fds = testing::open_fd_count();
    auto reply = host->request({{"op", "echo"}});
    ASSERT_FALSE(reply);
#ifdef _WIN32
    EXPECT_TRUE(reply.error().starts_with("Failed to start PDF host: ") &&
                reply.error().ends_with(" (os error 193)"))
        << reply.error();  // ERROR_BAD_EXE_FORMAT
    // The system's text in one line, its closing period and line break dropped.
    EXPECT_EQ(reply.error().find_first_of("\r\n"), std::string::npos) << reply.error();
    EXPECT_EQ(reply.error().find(". (os error"), std::string::npos) << reply.error();
#else
    EXPECT_EQ(reply.error(), "Failed to start PDF host: Exec format error (os error 8)");
#endif
    EXPECT_FALSE(host->has_child());
    EXPECT_LE(testing::thread_count(), threads);
    EXPECT_LE(testing::open_fd_count(), fds);
}

TEST_F(PdfHostFake, ScriptMissingNamesTheRoot) {
    fs::create_directories(root());
    PdfHost host(options());
    host.set_root(root());
    auto reply = host.request({{"op", "echo"}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "sidecar/host.mjs not found under " + root().string());
    EXPECT_FALSE(host.has_child());

#ifndef _WIN32  // Windows names are UTF-16: none is not UTF-8
    // A root name that is not UTF-8 is quoted with U+FFFD in place of the bad byte.
    host.set_root(root("bad\xFF"));
    auto odd = host.request({{"op", "echo"}});
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error(), "sidecar/host.mjs not found under " + root("bad\xEF\xBF\xBD").string());
#endif
}

TEST_F(PdfHostFake, LateReplyAfterTimeOutIsNeverTakenAsTheNextReply) {
    auto host = host_with("scripted.mjs", options(10s, 1s));
    const pid_t first = echo_pid(*host);
    auto slow = host->request({{"op", "sleep"}, {"ms", 2500}, {"seq", 1}});
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error(),
              "PDF host timed out waiting for response: no page of this PDF was read within 1 "
              "second, so this PDF was given up");
    EXPECT_FALSE(host->has_child());
    EXPECT_FALSE(testing::process_exists(first));

    auto next = host->request({{"op", "sleep"}, {"ms", 0}, {"seq", 2}});
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next.value().at("seq"), 2);
}

TEST_F(PdfHostFake, WriteToAHostThatClosedItsInputFailsWithoutEndingUs) {
#ifdef _WIN32
    GTEST_SKIP()
        << "under Wine the host ends when it closes its input; left to look into on Windows";
#else
    auto host = host_with("deaf.mjs");
    auto reply = host->request({{"op", "echo"}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "PDF host write failed: Broken pipe (os error 32)");
    // Still running and not forgotten.
    EXPECT_TRUE(host->has_child());
    const pid_t pid = testing::read_pid_file(root() / "host.pid");
    EXPECT_TRUE(testing::process_exists(pid));
    EXPECT_FALSE(testing::has_ended(pid));
    host->stop();
    EXPECT_FALSE(testing::process_exists(pid));
#endif
}

TEST_F(PdfHostFake, StopKillsTheHostAndTheNextRequestStartsAfresh) {
    auto host = host_with("scripted.mjs");
    const pid_t first = echo_pid(*host);
    host->stop();
    EXPECT_FALSE(host->has_child());
    EXPECT_FALSE(testing::process_exists(first));
    host->stop();  // nothing to stop
    EXPECT_NE(echo_pid(*host), first);
}

TEST_F(PdfHostFake, DestroyingTheClientWhileTheHostChattersKillsIt) {
    auto host = host_with("scripted.mjs");
    auto reply = host->request({{"op", "chatter"}});
    ASSERT_TRUE(reply) << reply.error();
    const pid_t pid = reply.value().at("pid").get<pid_t>();
    host.reset();  // the reader threads outlive the client and must not touch it
    EXPECT_FALSE(testing::process_exists(pid));
}

TEST_F(PdfHostFake, ShutDownFromAnotherThreadEndsTheRequestInFlightAndStartsNoOtherHost) {
    auto host = host_with("scripted.mjs", options(10s, 60s));
    const pid_t pid = echo_pid(*host);
    std::optional<Result<json>> reply;
    std::thread request([&] { reply = host->request({{"op", "sleep"}, {"ms", 60000}}); });
    // Without the host lock, as a quitting program does while a request holds it.
    host->shut_down();
    request.join();
    ASSERT_TRUE(reply);
    EXPECT_FALSE(*reply);
    // The request that saw its host killed leaves the reaping to a thread of its own.
    EXPECT_TRUE(testing::eventually([pid] { return !testing::process_exists(pid); }));
    auto later = host->request({{"op", "echo"}});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), "PDF host stopped: Quillmere is quitting");
    EXPECT_FALSE(host->has_child());
}

}  // namespace
}  // namespace quillmere
