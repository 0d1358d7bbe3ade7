// The update routine with the real updater service against an HTTPS release host on loopback:
// the certificate is made at test time and trusted only by the service instance under test; the
// installers are small shell scripts signed at test time with minisign and a throwaway key.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>

#include "tls_server.h"
#include "updater/installer.h"
#include "updater_test_support.h"
#include "vessa/app_handle.h"
#include "vessa/message_dialog.h"
#include "vessa/single_instance.h"
#include "vessa/updater/release.h"
#include "vessa/updater_service.h"
#include "vessa_tray_base/tray_base_state.h"
#include "vessa_tray_base/update_check.h"
#include "vessa_tray_base/window.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vessa::tray_base::check_for_updates;
using vessa::tray_base::QuitFlag;
using vessa::tray_base::TrayBaseState;
using vessa::tray_base::UpdateCheckOptions;
using vessa::updater::testing::KeyPair;
using vessa::updater::testing::run_program;
using vessa::updater::testing::TempDir;
using vessa::updates_testing::TlsServer;

// The manifest path is the endpoint each check asks. The installer path is where the release
// description sends the download.
constexpr const char* kManifestPath = "/releases/latest/download/latest.json";
constexpr const char* kInstallerPath = "/download/quillmere-1.1.0-linux.sh";

// Processes the event loop of this (the main) thread until `done` holds.
template <class Condition>
bool spin_until(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    // The default limit is 30 seconds. On timeout the function returns false rather than failing,
    // and leaves the verdict to the caller.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Each turn processes events for up to 10 ms, so tasks that other threads queue through
        // run_on_main_thread run on this thread while it polls.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The application handle of one test: real managed state and services, the event loop of the
// test's QApplication, and events and exit requests recorded.
class TestApp final : public vessa::AppHandle {
  public:
    explicit TestApp(vessa::Context context) : context_(std::move(context)) {}

    const vessa::Context& context() const override { return context_; }
    const std::vector<std::string>& args() const override { return args_; }
    vessa::StateRegistry& state() override { return state_; }
    // These tests have no windows, so every lookup finds nothing.
    std::shared_ptr<vessa::Window> window(std::string_view) override { return nullptr; }
    std::vector<std::shared_ptr<vessa::Window>> windows() override { return {}; }
    // Events can arrive from the checker thread, so the list is guarded by mutex_.
    void emit_event(const std::string& event, const json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(event, payload);
    }
    bool run_on_main_thread(std::function<void()> task) override {
        // The task is queued onto the application object and runs only when the main thread next
        // processes events, for example inside spin_until.
        return QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
    }
    bool is_main_thread() const override { return QThread::currentThread() == qApp->thread(); }
    // Records the code instead of ending anything, so a test can check that an exit with 0 was
    // requested.
    void exit(int code) override {
        std::lock_guard lock(mutex_);
        exit_codes_.push_back(code);
    }
    // An unknown name gives null.
    std::shared_ptr<vessa::Service> service(std::string_view name) override {
        auto it = services_.find(std::string(name));
        return it == services_.end() ? nullptr : it->second;
    }
    std::optional<fs::path> known_folder(vessa::KnownFolder) const override { return {}; }

    // Starts the service against this handle and then registers it under its own name. A failed
    // start fails the test, returns early and leaves the service unregistered.
    void add_service(std::shared_ptr<vessa::Service> service) {
        ASSERT_TRUE(service->start(*this));
        services_[std::string(service->name())] = std::move(service);
    }
    // Services are stopped in the map's key order, which sorts by name, not in the order they were
    // added.
    void stop_services() {
        for (auto& [name, service] : services_) {
            service->stop(*this);
        }
    }

    std::vector<std::pair<std::string, json>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<int> exit_codes() {
        std::lock_guard lock(mutex_);
        return exit_codes_;
    }

  private:
    vessa::Context context_;
    // These are the arguments that a restart after an install must pass on, after the executable
    // path.
    std::vector<std::string> args_{"quillmere", "--start-minimised"};
    vessa::StateRegistry state_;
    std::map<std::string, std::shared_ptr<vessa::Service>> services_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, json>> events_;
    std::vector<int> exit_codes_;
};

// Builds the payload of an updater:status event; a checking status carries a null detail.
json status(const std::string& word, json detail) {
    return {{"status", word}, {"detail", std::move(detail)}};
}

// The message boxes shown so far, as "title | text" in sorted order; closes them.
std::vector<std::string> take_message_boxes() {
    // Lets queued tasks open their boxes before the top-level widgets are scanned.
    QCoreApplication::processEvents();
    std::vector<std::string> shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box != nullptr && box->isVisible()) {
            // Every box shown must be informational and have exactly one button.
            EXPECT_EQ(box->icon(), QMessageBox::Information);
            EXPECT_EQ(box->buttons().size(), 1);
            shown.push_back(box->windowTitle().toStdString() + " | " + box->text().toStdString());
            box->close();
        }
    }
    // A second pass lets the close calls take effect before the next run.
    QCoreApplication::processEvents();
    std::sort(shown.begin(), shown.end());  // the widget list has no set order
    return shown;
}

// Everything one scenario needs: keys, certificate, server, installer, temporary prefix.
class UpdatesTest : public ::testing::Test {
  protected:
    // Runs once for the whole suite: one certificate, one server and two key pairs serve every
    // test. They are held by raw pointers, created here and deleted in TearDownTestSuite.
    static void SetUpTestSuite() {
        dir_ = new TempDir("vessa-updates");
        const fs::path cert = dir_->path() / "cert.pem";
        const fs::path key = dir_->path() / "key.pem";
        // Makes a self-signed P-256 certificate for 127.0.0.1. It includes an IP subject
        // alternative name, because clients match a host given by IP against that entry. -nodes
        // leaves the key unencrypted, so the server can load it without a password.
        const auto made = run_program({VESSA_OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                                       key.string(), "-out", cert.string(), "-days", "1", "-subj",
                                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        // Inside this static function the ASSERT only returns early; the remaining suite objects
        // then stay null.
        ASSERT_EQ(made.status, 0) << made.err;
        certificate_ = new std::string(vessa::updater::testing::read_file(cert));
        server_ = new TlsServer(QByteArray::fromStdString(*certificate_),
                                QByteArray::fromStdString(vessa::updater::testing::read_file(key)));
        // A port of 0 here means the server never began listening.
        ASSERT_TRUE(server_->listening());
        keys_ = new KeyPair(KeyPair::generate(dir_->path(), "release"));
        // The second pair signs artifacts that the configured key must reject.
        other_keys_ = new KeyPair(KeyPair::generate(dir_->path(), "other"));
    }
    static void TearDownTestSuite() {
        delete server_;
        delete keys_;
        delete other_keys_;
        delete certificate_;
        delete dir_;
    }

    // Each test gets a fresh prefix, so an installer-args file left by one test never makes
    // installer_ran true in another.
    void SetUp() override {
        prefix_ = std::make_unique<TempDir>("vessa-prefix");
        // Stands in for the self-extracting installer: records its arguments in the prefix.
        installer_ =
            "#!/bin/sh\n"
            "for a in \"$@\"; do case \"$a\" in --prefix=*) p=\"${a#--prefix=}\";; esac; done\n"
            "printf '%s\\n' \"$@\" > \"$p/installer-args\"\n";
        // The script takes the value after --prefix= and writes every argument, one per line, to
        // installer-args in that folder. The answer is reset each test because some tests serve
        // other bytes or statuses at this path.
        server_->serve(kInstallerPath,
                       {200, "application/octet-stream", QByteArray::fromStdString(installer_)});
    }

    // The Base64 of the installer's signature file made with `keys`.
    static std::string signature_of(const std::string& bytes, const KeyPair& keys) {
        // Writes the bytes to one fixed file in the suite folder and signs it. Each call
        // overwrites that file and its signature, so a result must be used before the next call.
        const fs::path file = dir_->path() / "artifact";
        vessa::updater::testing::write_file(file, bytes);
        // The whole signature file text is Base64-encoded, the form this test's release
        // description carries in its signature field.
        return vessa::updater::testing::base64(keys.sign(file));
    }

    // The manifest stays served for all later checks until another one replaces it.
    void serve_manifest(const json& manifest) {
        server_->serve(kManifestPath,
                       {200, "application/json", QByteArray::fromStdString(manifest.dump())});
    }

    // Describes version 1.1.0, newer than the context's 1.0.0, with a single linux-x86_64-stgz
    // entry pointing at the installer path on this server.
    json newer_release(const std::string& signature) const {
        return {{"version", "1.1.0"},
                {"notes", "Faster previews."},
                {"pub_date", "2025-03-01T12:00:00Z"},
                {"platforms",
                 {{"linux-x86_64-stgz",
                   {{"url", server_->url(kInstallerPath)}, {"signature", signature}}}}}};
    }

    // A context of version 1.0.0 whose updater asks `endpoint` (none when empty).
    static vessa::Context context_for(const std::string& endpoint) {
        vessa::Context context;
        context.product_name = "Quillmere";
        context.version = "1.0.0";
        context.identifier = "io.quillmere.updates-test";
        // An empty endpoint leaves the list untouched, which the no-endpoint test relies on.
        if (!endpoint.empty()) {
            context.updater.endpoints = {endpoint};
        }
        // The configured key is always the release pair's, so anything signed with other_keys_
        // must be rejected.
        context.updater.pubkey = keys_->public_base64();
        context.updater.install_mode = "passive";
        return context;
    }

    // Holds what one check left behind. Most fields are read after the checker thread has joined;
    // the waiting fields are filled while the check is still blocked.
    struct Run {
        std::vector<std::string> log;
        std::vector<std::pair<std::string, json>> events;
        std::vector<std::string> boxes;
        std::vector<int> exit_codes;
        // Set from the QuitFlag at the moment launch is called.
        bool quit_flag_at_install = false;
        int quit_hook_runs = 0;
        std::vector<std::vector<std::string>> launches;
        // True when a second single-instance service could start at launch time without being told
        // to exit.
        bool instance_free_at_launch = false;
        bool quit_flag_after = false;
        // With hold_work_: what had happened once the check said it waits for the work.
        bool waited = false;
        int quit_hook_runs_while_waiting = 0;
        bool installed_while_waiting = false;
        bool work_kept_out_after = false;  // no new work may start once the install began
    };

    // One check on a thread of its own, as the "updater" thread or a requested check would run
    // it, with a real updater service, message boxes and single-instance service.
    Run run_check(const std::string& endpoint, bool interactive, bool release_build,
                  bool trust_server = true) {
        // Each call builds a new handle, state, flag and set of services, so runs share only the
        // suite server, the keys and the test's prefix.
        Run run;
        TestApp app(context_for(endpoint));
        auto state = std::make_shared<TrayBaseState>();
        state->app_name = "Quillmere";
        // The state and the QuitFlag are registered with the handle, so the check and the quit
        // hook can reach them.
        app.manage(state);
        auto flag = std::make_shared<QuitFlag>();
        app.manage(flag);
        std::atomic<int> hook_runs{0};
        // The hook only counts its runs; the counter is atomic because it is read on this thread
        // while the check runs on another.
        vessa::tray_base::set_quit_hook(app, std::make_shared<const vessa::tray_base::QuitHook>(
                                                 [&hook_runs](vessa::AppHandle&) { ++hook_runs; }));

        vessa::UpdaterServiceOptions options;
        if (trust_server) {
            // Only this service instance trusts the test certificate; without it the TLS handshake
            // with the server fails.
            options.extra_ca_certificates = {*certificate_};
        }
        options.transfer_timeout = std::chrono::seconds(10);
        const fs::path prefix = prefix_->path();
        // An install_prefix_ set by a test takes precedence; otherwise the prefix is the test's
        // own folder.
        options.install_prefix = install_prefix_
                                     ? install_prefix_
                                     : [prefix]() -> vessa::Result<fs::path> { return prefix; };
        // Runs instead of starting a real process: it records the command and probes the single
        // instance, and always reports success.
        options.launch = [&run, &app, flag](const fs::path& program,
                                            const std::vector<std::string>& args) {
            run.quit_flag_at_install = flag->value;
            std::vector<std::string> launch{program.string()};
            launch.insert(launch.end(), args.begin(), args.end());
            run.launches.push_back(launch);
            // The new process must be able to become the running instance.
            TestApp next(app.context());
            // A fresh single-instance service on a second handle with the same context probes the
            // instance. A start that succeeds without exit_now counts as free.
            auto instance = vessa::make_single_instance(nullptr);
            auto started = instance->start(next);
            run.instance_free_at_launch = started && !started.value().exit_now;
            instance->stop(next);
            return vessa::Result<vessa::Done>(vessa::Done{});
        };
        // Each service is started as it is added.
        app.add_service(vessa::make_single_instance(nullptr));
        app.add_service(vessa::make_updater_service(options));
        app.add_service(vessa::make_message_dialog());

        std::mutex log_mutex;
        UpdateCheckOptions check_options;
        check_options.release_build = release_build;
        // The log callback can run on the checker thread, so lines are appended under log_mutex,
        // which the waiting poll below also takes.
        check_options.log = [&](const std::string& line) {
            std::lock_guard lock(log_mutex);
            run.log.push_back(line);
        };
        std::atomic<bool> finished{false};
        // A conversion that runs while the check starts.
        std::optional<vessa::tray_base::WorkGate::Scope> work;
        // Enters the work gate before the check starts, as a conversion in progress would. It
        // stays held until work is reset below.
        if (hold_work_) {
            EXPECT_TRUE(state->work.try_enter());
            work.emplace(state->work);
        }
        // The check runs on its own thread so that this thread stays free to process queued tasks
        // and message boxes.
        std::thread checker([&] {
            check_for_updates(app, interactive, check_options);
            finished = true;
        });
        if (hold_work_) {
            const std::string waiting =
                "[updater] waiting for the conversion in progress to finish before installing\n";
            // Waits for the exact line announcing the wait, then records whether the hook had run
            // or the installer had written its file by that moment.
            run.waited = spin_until([&] {
                std::lock_guard lock(log_mutex);
                return std::find(run.log.begin(), run.log.end(), waiting) != run.log.end();
            });
            run.quit_hook_runs_while_waiting = hook_runs;
            run.installed_while_waiting = installer_ran();
            work.reset();  // the conversion ends
        }
        // The join comes only after spin_until, because tasks the check queues to this thread run
        // only while this thread processes events.
        EXPECT_TRUE(spin_until([&] { return finished.load(); }));
        checker.join();
        // Probes the gate after the check ends: a refused entry means a started install keeps
        // conversions out.
        run.work_kept_out_after = !state->work.try_enter();
        // Boxes are collected before the services stop.
        run.boxes = take_message_boxes();
        app.stop_services();
        run.events = app.events();
        run.exit_codes = app.exit_codes();
        run.quit_hook_runs = hook_runs;
        run.quit_flag_after = flag->value;
        return run;
    }

    // The installer script writes this file, so its presence means the installer ran.
    bool installer_ran() const { return fs::exists(prefix_->path() / "installer-args"); }

    // Where the updater service installs; the test's prefix unless set.
    std::function<vessa::Result<fs::path>()> install_prefix_;
    // When true, run_check holds the work gate as the check starts and releases it once the
    // waiting line appears in the log.
    bool hold_work_ = false;

    static TempDir* dir_;
    static std::string* certificate_;
    static TlsServer* server_;
    static KeyPair* keys_;
    static KeyPair* other_keys_;
    std::unique_ptr<TempDir> prefix_;
    std::string installer_;
};

// The static members start null and are set in SetUpTestSuite.
TempDir* UpdatesTest::dir_ = nullptr;
std::string* UpdatesTest::certificate_ = nullptr;
TlsServer* UpdatesTest::server_ = nullptr;
KeyPair* UpdatesTest::keys_ = nullptr;
KeyPair* UpdatesTest::other_keys_ = nullptr;

// Log lines already end in a newline, so only event lines get one added here.
void print(const char* scenario, const std::vector<std::string>& log,
           const std::vector<std::pair<std::string, json>>& events) {
    std::string text = std::string("scenario: ") + scenario + "\n";
    for (const auto& line : log) {
        text += "  log: " + line;
    }
    for (const auto& [event, payload] : events) {
        text += "  " + event + " " + payload.dump() + "\n";
    }
    std::fputs(text.c_str(), stdout);
}

TEST_F(UpdatesTest, NoEndpointInADevelopmentBuildNeverReachesOut) {
    // The server's request count must be unchanged after both checks.
    const auto before = server_->requests().size();
    for (const bool interactive : {false, true}) {
        // A development build with no endpoint: both the automatic and the requested check fail
        // before making any request.
        const Run run = run_check("", interactive, false);
        print("no endpoint", run.log, run.events);
        EXPECT_EQ(run.log,
                  std::vector<std::string>{
                      "[updater] unavailable: Updater does not have any endpoints set.\n"});
        EXPECT_EQ(
            run.events,
            (std::vector<std::pair<std::string, json>>{
                {"updater:status", status("error", "Updater does not have any endpoints set.")}}));
        // Only the requested check shows a box.
        if (interactive) {
            EXPECT_EQ(run.boxes, std::vector<std::string>{
                                     "Quillmere — Check for Updates | Could not check for "
                                     "updates.\n\nUpdater does not have any endpoints set."});
        } else {
            EXPECT_TRUE(run.boxes.empty());
        }
    }
    EXPECT_EQ(server_->requests().size(), before);
}

TEST_F(UpdatesTest, AnHttpEndpointIsRefused) {
    const auto before = server_->requests().size();
    std::string endpoint = server_->url(kManifestPath);
    // Replacing the first five characters turns https into http and keeps the host, port and path.
    endpoint.replace(0, 5, "http");
    const Run run = run_check(endpoint, true, true);
    print("http endpoint", run.log, run.events);
    const std::string error =
        "The configured updater endpoint must use a secure protocol like `https`.";
    EXPECT_EQ(run.log, std::vector<std::string>{"[updater] unavailable: " + error + "\n"});
    EXPECT_EQ(
        run.events,
        (std::vector<std::pair<std::string, json>>{{"updater:status", status("error", error)}}));
    EXPECT_EQ(run.boxes, std::vector<std::string>{"Quillmere — Check for Updates | Could not "
                                                  "check for updates.\n\n" +
                                                  error});
    // The insecure endpoint is refused before any request is made.
    EXPECT_EQ(server_->requests().size(), before);
}

TEST_F(UpdatesTest, NoNewerReleaseIsUpToDate) {
    struct Case {
        const char* name;
        TlsServer::Answer answer;
        bool interactive;
    };
    // A same or older version and a 204 with no body all count as up to date, in both requested
    // and automatic form.
    const std::vector<Case> cases = {
        {"same version", {200, "application/json", R"({"version":"1.0.0"})"}, true},
        {"older version", {200, "application/json", R"({"version":"0.9.9"})"}, false},
        {"204", {204, "", ""}, true},
        {"204 automatic", {204, "", ""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->serve(kManifestPath, c.answer);
        const auto before = server_->requests().size();
        const Run run = run_check(server_->url(kManifestPath), c.interactive, true);
        print(c.name, run.log, run.events);
        EXPECT_TRUE(run.log.empty());
        std::vector<std::pair<std::string, json>> expected;
        // Only a requested check sends checking first.
        if (c.interactive) {
            expected.push_back({"updater:status", status("checking", nullptr)});
        }
        expected.push_back({"updater:status", status("uptodate", "1.0.0")});
        EXPECT_EQ(run.events, expected);
        if (c.interactive) {
            EXPECT_EQ(run.boxes,
                      std::vector<std::string>{"Quillmere — Up to Date | You're running the latest "
                                               "version (1.0.0)."});
        } else {
            EXPECT_TRUE(run.boxes.empty());
        }
        const auto requests = server_->requests();
        // Exactly one request per check, for the manifest, with Accept set to application/json.
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().path, kManifestPath);
        EXPECT_EQ(requests.back().accept, "application/json");
        EXPECT_EQ(run.quit_hook_runs, 0);
    }
}

TEST_F(UpdatesTest, ADevelopmentBuildAnnouncesANewerReleaseAndNeverDownloadsIt) {
    serve_manifest(newer_release(signature_of(installer_, *keys_)));
    for (const bool interactive : {true, false}) {
        // The download count is taken before each pass, so each check must leave it unchanged.
        const auto downloads = server_->count(kInstallerPath);
        const Run run = run_check(server_->url(kManifestPath), interactive, false);
        print("newer release, development build", run.log, run.events);
        // The found line is logged even though a development build then downloads nothing.
        EXPECT_EQ(run.log,
                  std::vector<std::string>{"[updater] found 1.0.0 -> 1.1.0, downloading…\n"});
        std::vector<std::pair<std::string, json>> expected;
        if (interactive) {
            expected.push_back({"updater:status", status("checking", nullptr)});
        }
        expected.push_back({"updater:status", status("available", "1.1.0")});
        EXPECT_EQ(run.events, expected);
        if (interactive) {
            EXPECT_EQ(run.boxes, std::vector<std::string>{
                                     "Quillmere — Update Available | Version 1.1.0 is available "
                                     "(you have 1.0.0).\n\nInstall a release build to apply "
                                     "updates."});
        }
        EXPECT_EQ(server_->count(kInstallerPath), downloads);
        EXPECT_FALSE(installer_ran());
        EXPECT_EQ(run.quit_hook_runs, 0);
        EXPECT_TRUE(run.exit_codes.empty());
    }
}

TEST_F(UpdatesTest, AReleaseBuildDownloadsVerifiesInstallsAndRestarts) {
    serve_manifest(newer_release(signature_of(installer_, *keys_)));
    const auto downloads = server_->count(kInstallerPath);
    // An automatic check in a release build: no boxes, one run of the quit hook, and one restart.
    const Run run = run_check(server_->url(kManifestPath), false, true);
    print("newer release, release build", run.log, run.events);
    EXPECT_EQ(run.log, std::vector<std::string>{"[updater] found 1.0.0 -> 1.1.0, downloading…\n"});
    EXPECT_EQ(run.events, (std::vector<std::pair<std::string, json>>{
                              {"updater:status", status("available", "1.1.0")}}));
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(run.quit_hook_runs, 1);

    // Downloaded as a binary, once.
    ASSERT_EQ(server_->count(kInstallerPath), downloads + 1);
    // Every installer request asked for a binary body.
    for (const auto& r : server_->requests()) {
        if (r.path == kInstallerPath) {
            EXPECT_EQ(r.accept, "application/octet-stream");
        }
    }
    // Run without questions into the prefix; its private copy is gone again.
    ASSERT_TRUE(installer_ran());
    // The installer received exactly these three arguments, with the prefix first.
    EXPECT_EQ(vessa::updater::testing::read_file(prefix_->path() / "installer-args"),
              "--prefix=" + prefix_->path().string() + "\n--skip-license\n--exclude-subdir\n");
    // Only the installer's record file is left in the prefix.
    for (const auto& entry : fs::directory_iterator(prefix_->path())) {
        EXPECT_EQ(entry.path().filename(), "installer-args");
    }
    // Then the program is started again with its arguments, after the lock was given up, while
    // QuitFlag is still set, and the event loop is asked to end with 0.
    ASSERT_EQ(run.launches.size(), 1U);
    // The restart command is the current executable followed by the handle's args.
    const auto self = vessa::updater::current_executable();
    ASSERT_TRUE(self);
    EXPECT_EQ(run.launches[0],
              (std::vector<std::string>{self.value().string(), "quillmere", "--start-minimised"}));
    EXPECT_TRUE(run.instance_free_at_launch);
    EXPECT_TRUE(run.quit_flag_at_install);
    EXPECT_TRUE(run.quit_flag_after);
    EXPECT_EQ(run.exit_codes, std::vector<int>{0});
}

TEST_F(UpdatesTest, ARequestedCheckInAReleaseBuildSaysItInstallsInsteadOfSendingAvailable) {
    serve_manifest(newer_release(signature_of(installer_, *keys_)));
    const Run run = run_check(server_->url(kManifestPath), true, true);
    print("newer release, release build, requested", run.log, run.events);
    // A requested check in a release build sends no available event after checking; its box says
    // it is installing.
    EXPECT_EQ(run.events, (std::vector<std::pair<std::string, json>>{
                              {"updater:status", status("checking", nullptr)}}));
    EXPECT_EQ(run.boxes, std::vector<std::string>{
                             "Quillmere — Update Available | Version 1.1.0 is available (you "
                             "have 1.0.0).\n\nDownloading and installing…"});
    EXPECT_TRUE(installer_ran());
    EXPECT_EQ(run.exit_codes, std::vector<int>{0});
}

TEST_F(UpdatesTest, ACopyThatCannotUpdateItselfNeverStopsTheProgramAndSaysWhy) {
    const std::string reason =
        "the program at /usr/bin/quillmere belongs to the system's package manager; update it "
        "with the package manager";
    // Every prefix lookup fails with this reason, as for a copy owned by the system's package
    // manager.
    install_prefix_ = [reason]() -> vessa::Result<fs::path> { return vessa::Err{reason}; };
    serve_manifest(newer_release(signature_of(installer_, *keys_)));
    const auto asked = server_->count(kManifestPath);
    const auto downloads = server_->count(kInstallerPath);

    // Automatic checks end before anything else: no request, no quit hook, no status.
    const Run automatic = run_check(server_->url(kManifestPath), false, true);
    print("cannot update itself, automatic", automatic.log, automatic.events);
    EXPECT_EQ(automatic.log,
              std::vector<std::string>{"[updater] automatic updates are off: " + reason + "\n"});
    EXPECT_TRUE(automatic.events.empty());
    // The automatic check made no manifest request at all.
    EXPECT_EQ(server_->count(kManifestPath), asked);

    // "Check for Updates" looks and says that the package manager updates this copy.
    const Run requested = run_check(server_->url(kManifestPath), true, true);
    print("cannot update itself, requested", requested.log, requested.events);
    EXPECT_EQ(requested.events, (std::vector<std::pair<std::string, json>>{
                                    {"updater:status", status("checking", nullptr)},
                                    {"updater:status", status("available", "1.1.0")}}));
    EXPECT_EQ(requested.boxes,
              std::vector<std::string>{"Quillmere — Update Available | Version 1.1.0 is available "
                                       "(you have 1.0.0).\n\nThis copy cannot update itself: " +
                                       reason + "."});
    // The requested check asked for the manifest exactly once.
    EXPECT_EQ(server_->count(kManifestPath), asked + 1);
    // Neither check made way for an install, raised the flag, asked to exit or closed the work
    // gate.
    for (const Run* run : {&automatic, &requested}) {
        EXPECT_EQ(run->quit_hook_runs, 0);
        EXPECT_FALSE(run->quit_flag_after);
        EXPECT_TRUE(run->exit_codes.empty());
        EXPECT_FALSE(run->work_kept_out_after);
    }
    EXPECT_EQ(server_->count(kInstallerPath), downloads);
    EXPECT_FALSE(installer_ran());
}

TEST_F(UpdatesTest, AnInstallWaitsUntilNoConversionRuns) {
    serve_manifest(newer_release(signature_of(installer_, *keys_)));
    // run_check now holds the work gate as the check starts.
    hold_work_ = true;
    const Run run = run_check(server_->url(kManifestPath), false, true);
    print("newer release while a conversion runs", run.log, run.events);
    // Downloaded meanwhile, but the conversion was never stopped: the quit hook and the
    // installer waited for it to end.
    ASSERT_TRUE(run.waited);
    EXPECT_EQ(run.quit_hook_runs_while_waiting, 0);
    EXPECT_FALSE(run.installed_while_waiting);
    // The hook ran once, only after the conversion ended.
    EXPECT_EQ(run.quit_hook_runs, 1);
    EXPECT_TRUE(installer_ran());
    EXPECT_EQ(run.exit_codes, std::vector<int>{0});
    // Once the install has begun no conversion starts.
    EXPECT_TRUE(run.work_kept_out_after);
}

TEST_F(UpdatesTest, AnInstallerThatDoesNotVerifyIsNeverRun) {
    struct Case {
        const char* name;
        std::string served;     // the bytes the host serves
        std::string signature;  // the description's signature
        int status;
        std::string error;
    };
    const std::string good = signature_of(installer_, *keys_);
    // Appends a line after signing, so the served bytes no longer match the good signature; if the
    // script ran, it would create a file named tampered in the prefix.
    const std::string tampered = installer_ + "touch \"$p/tampered\"\n";
    const std::string by_other = signature_of(installer_, *other_keys_);
    // Key ids are read from the other signature and from the configured public key, so the
    // expected message can name both.
    const auto other_id = vessa::updater::parse_signature(by_other);
    const auto own_id = vessa::updater::parse_public_key(keys_->public_base64());
    ASSERT_TRUE(other_id && own_id);
    const std::vector<Case> cases = {
        {"tampered artifact", tampered, good, 200,
         "signature verification failed: the file does not match its signature"},
        {"signature by another key", installer_, by_other, 200,
         "the signature was made with key " + vessa::updater::key_id_hex(other_id.value().key_id) +
             ", not with the configured key " + vessa::updater::key_id_hex(own_id.value().key_id)},
        {"signature not base64", installer_, "not*base64", 200,
         "invalid signature: not valid base64"},
        {"download refused", installer_, good, 404, "Download request failed with status: 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets both the installer answer and the manifest, so no case depends on the one
        // before it.
        server_->serve(kInstallerPath,
                       {c.status, "application/octet-stream", QByteArray::fromStdString(c.served)});
        serve_manifest(newer_release(c.signature));
        const Run run = run_check(server_->url(kManifestPath), true, true);
        print(c.name, run.log, run.events);
        // Every failure follows the found line with an install failed line carrying the same error
        // as the status event and the second box.
        EXPECT_EQ(run.log,
                  (std::vector<std::string>{"[updater] found 1.0.0 -> 1.1.0, downloading…\n",
                                            "[updater] install failed: " + c.error + "\n"}));
        EXPECT_EQ(run.events, (std::vector<std::pair<std::string, json>>{
                                  {"updater:status", status("checking", nullptr)},
                                  {"updater:status", status("error", c.error)}}));
        // take_message_boxes sorts by text, so the Available box comes before the Failed one
        // whatever order they were shown in.
        EXPECT_EQ(run.boxes,
                  (std::vector<std::string>{
                      "Quillmere — Update Available | Version 1.1.0 is available (you "
                      "have 1.0.0).\n\nDownloading and installing…",
                      "Quillmere — Update Failed | Could not install the update.\n\n" + c.error}));
        EXPECT_FALSE(installer_ran());
        EXPECT_FALSE(fs::exists(prefix_->path() / "tampered"));
        // Downloaded and verified before the program makes way: a failure there disturbs nothing.
        EXPECT_EQ(run.quit_hook_runs, 0);
        EXPECT_FALSE(run.quit_flag_after);
        EXPECT_TRUE(run.launches.empty());
        EXPECT_TRUE(run.exit_codes.empty());
        EXPECT_FALSE(run.work_kept_out_after);
    }

    // An installer that fails once the program made way: the flag is down again and conversions
    // may start again.
    const std::string failing = "#!/bin/sh\necho 'no space left' >&2\nexit 1\n";
    // The failing installer is signed with the configured key, so it passes verification and fails
    // only when it runs.
    server_->serve(kInstallerPath,
                   {200, "application/octet-stream", QByteArray::fromStdString(failing)});
    serve_manifest(newer_release(signature_of(failing, *keys_)));
    const Run run = run_check(server_->url(kManifestPath), false, true);
    print("installer fails", run.log, run.events);
    // Only the start of the second line is compared, so whatever follows the exit code is not
    // checked.
    ASSERT_EQ(run.log.size(), 2u);
    EXPECT_TRUE(run.log[1].starts_with("[updater] install failed: the installer failed (exit 1)"))
        << run.log[1];
    // The hook ran because the failure came after the program made way; the flag and the gate were
    // released again.
    EXPECT_EQ(run.quit_hook_runs, 1);
    EXPECT_FALSE(run.quit_flag_after);
    EXPECT_FALSE(run.work_kept_out_after);
}

TEST_F(UpdatesTest, ADescriptionThatCannotBeUsedFailsTheCheck) {
    const std::string signature = signature_of(installer_, *keys_);
    json missing_platform = newer_release(signature);
    // The only entry is for windows, so neither Linux fallback name is found.
    missing_platform["platforms"] = {
        {"windows-x86_64", {{"url", server_->url(kInstallerPath)}, {"signature", signature}}}};
    json bad_date = newer_release(signature);
    // The day does not exist in that month, so parsing the field must fail.
    bad_date["pub_date"] = "2025-02-30T12:00:00Z";
    // This description has a top-level signature but no url and no platforms object.
    json no_url = {{"version", "1.1.0"}, {"signature", signature}};
    struct Case {
        const char* name;
        TlsServer::Answer answer;
        std::string error_start;
    };
    const std::vector<Case> cases = {
        {"missing platform entries",
         {200, "application/json", QByteArray::fromStdString(missing_platform.dump())},
         "None of the fallback platforms `linux-x86_64-stgz, linux-x86_64` were found in the "
         "response `platforms` object"},
        {"bad pub_date",
         {200, "application/json", QByteArray::fromStdString(bad_date.dump())},
         "invalid value for `pub_date`: "},
        {"no url",
         {200, "application/json", QByteArray::fromStdString(no_url.dump())},
         "the `url` field was not set on the updater response"},
        {"not json",
         {200, "text/html", "<html>"},
         "Could not fetch a valid release JSON from the remote"},
        {"server error",
         {500, "text/plain", "oops"},
         "Could not fetch a valid release JSON from the remote"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->serve(kManifestPath, c.answer);
        const Run run = run_check(server_->url(kManifestPath), false, true);
        print(c.name, run.log, run.events);
        ASSERT_EQ(run.log.size(), 1U);
        // rfind at position 0 tests for a prefix: it returns 0 only when the line starts with the
        // expected text.
        EXPECT_EQ(run.log[0].rfind("[updater] check failed: " + c.error_start, 0), 0U)
            << run.log[0];
        ASSERT_EQ(run.events.size(), 1U);
        EXPECT_EQ(run.events[0].second["status"], "error");
        // The event detail equals the log text after the prefix, without the trailing newline.
        EXPECT_EQ(run.events[0].second["detail"].get<std::string>() + "\n",
                  run.log[0].substr(std::string("[updater] check failed: ").size()));
        // Automatic checks never show a box, even when they fail.
        EXPECT_TRUE(run.boxes.empty());
        EXPECT_EQ(run.quit_hook_runs, 0);
    }
}

TEST_F(UpdatesTest, AHostWhoseCertificateIsNotTrustedIsNotAsked) {
    serve_manifest(newer_release(signature_of(installer_, *keys_)));
    // trust_server false leaves the test certificate out of this service's trust, so the handshake
    // is refused.
    const Run run = run_check(server_->url(kManifestPath), true, true, false);
    print("untrusted certificate", run.log, run.events);
    ASSERT_EQ(run.log.size(), 1U);
    EXPECT_EQ(run.log[0].rfind("[updater] check failed: Could not fetch a valid release JSON from "
                               "the remote: ",
                               0),
              0U)
        << run.log[0];
    // The requested check sends checking first and then an error.
    ASSERT_EQ(run.events.size(), 2U);
    EXPECT_EQ(run.events[1].second["status"], "error");
    ASSERT_EQ(run.boxes.size(), 1U);
    EXPECT_EQ(
        run.boxes[0].rfind("Quillmere — Check for Updates | Could not check for updates.\n\n", 0),
        0U);
}

TEST_F(UpdatesTest, AnUnreachableHostFailsAnAutomaticCheckQuietly) {
    quint16 port = 0;
    {
        QTcpServer probe;  // a port that nobody listens on any more
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        // The probe closes at the end of the block, so connecting to this port is refused.
        port = probe.serverPort();
    }
    const Run run =
        run_check("https://127.0.0.1:" + std::to_string(port) + kManifestPath, false, true);
    print("release host unreachable, automatic", run.log, run.events);
    ASSERT_EQ(run.log.size(), 1U);
    EXPECT_EQ(run.log[0],
              "[updater] check failed: Could not fetch a valid release JSON from the "
              "remote: Connection refused\n");
    EXPECT_EQ(run.events,
              (std::vector<std::pair<std::string, json>>{
                  {"updater:status", status("error",
                                            "Could not fetch a valid release JSON from the "
                                            "remote: Connection refused")}}));
    EXPECT_TRUE(run.boxes.empty());
}

TEST(UpdateSwitch, FollowsTheBuildOption) {
    // The release switch must equal the macro set for the test build, and a default
    // UpdateCheckOptions takes the same value.
    EXPECT_EQ(vessa::tray_base::is_release_build(), QUILLMERE_TEST_RELEASE_BUILD != 0);
    EXPECT_EQ(UpdateCheckOptions{}.release_build, vessa::tray_base::is_release_build());
}

TEST_F(UpdatesTest, AutomaticChecksRepeatAfterTheIntervalWithoutMessageBoxes) {
    // A 204 makes each check up to date without any download.
    server_->serve(kManifestPath, {204, "", ""});
    TestApp app(context_for(server_->url(kManifestPath)));
    vessa::UpdaterServiceOptions options;
    options.extra_ca_certificates = {*certificate_};
    app.add_service(vessa::make_updater_service(options));
    app.add_service(vessa::make_message_dialog());
    const auto before = server_->count(kManifestPath);
    {
        // The jthread requests a stop and joins when the block ends, ending the checks that run
        // every 20 ms.
        std::jthread loop([&app](std::stop_token stop) {
            vessa::tray_base::run_automatic_update_checks(app, std::chrono::milliseconds(20), stop);
        });
        // At least three manifest requests show that the checks repeat.
        EXPECT_TRUE(spin_until([&] { return server_->count(kManifestPath) >= before + 3; }));
    }
    EXPECT_TRUE(take_message_boxes().empty());
    // Every recorded event is an up-to-date status; automatic checks send no checking event.
    for (const auto& [event, payload] : app.events()) {
        EXPECT_EQ(payload, status("uptodate", "1.0.0"));
    }
    app.stop_services();
}

TEST_F(UpdatesTest, AStoppedServiceFailsAtOnce) {
    TestApp app(context_for(server_->url(kManifestPath)));
    auto service = vessa::make_updater_service();
    ASSERT_TRUE(service->start(app));
    // Stopped before use, so the updater obtained afterwards must fail its check at once with the
    // not-running message.
    service->stop(app);
    auto updater = service->updater(app);
    ASSERT_TRUE(updater);
    auto checked = updater.value()->check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(),
              "Could not fetch a valid release JSON from the remote: the updater service is not "
              "running");
}

}  // namespace

int main(int argc, char** argv) {
    // Headless, with a private runtime folder for the single-instance socket.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Declared before QApplication, the folder is destroyed after it; mode 0700 makes the folder
    // private before it is exported.
    TempDir runtime("vessa-updates-runtime");
    ::chmod(runtime.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    // QApplication is created before the tests run, so it already exists when the suite setup
    // creates the server's Qt objects.
    QApplication qt(argc, argv);
    // Closing the last message box must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
