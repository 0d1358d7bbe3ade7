/*
 * Tests the shell's command table through the same path the shell uses. Each test builds a FakeApp
 * and hands a vessa::Invoke to vessa::dispatch_app_command with a handler from
 * make_command_handler, then checks the Reply that an Answer or a custom Responder captured. A
 * rejection carries plain text in reply.value with ok false, and the wording is compared exactly,
 * so the texts from the decoders and from the state lookup must not drift. Managed state, an
 * AppRuntime or the tray_base settings, is added to the FakeApp before the commands that need it.
 */
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "app_runtime.h"
#include "fake_app.h"
#include "router.h"
#include "vessa_tray_base/setup.h"

namespace quillmere {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::FakeApp;

// Dispatches one call the way the shell does and returns its answer.
vessa::Reply dispatch(FakeApp& app, const std::string& command, json args,
                      std::shared_ptr<SerialWorker> worker = nullptr) {
    // With the default null worker, the check below requires the reply to have arrived before
    // dispatch_app_command returns.
    auto handler = make_command_handler(std::move(worker));
    Answer answer;
    vessa::Invoke call{command, std::move(args), "main", "vessa://localhost"};
    vessa::dispatch_app_command(handler, app, call, answer.responder(command));
    // Checks for a missing reply but still returns the default Reply; the streamed command name
    // shows which call failed.
    EXPECT_TRUE(answer.answered) << command;
    return answer.reply;
}

// The text is compared as a JSON string value, so backticks, spacing and punctuation must match
// exactly.
void expect_rejection(const vessa::Reply& reply, const std::string& text) {
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, json(text));
}

TEST(CommandTable, HoldsTheCommandsThatExist) {
    std::vector<std::string> names;
    for (const auto& entry : command_table()) {
        names.emplace_back(entry.name);
    }
    // The comparison is positional, so a reordered table fails as surely as an added or removed
    // command.
    EXPECT_EQ(names,
              (std::vector<std::string>{"app_get_state", "settings_get", "settings_set",
                                        "dialog_pick_pdfs", "dialog_pick_folder", "pdf_collect",
                                        "pdf_preview", "pdf_convert", "pdf_cancel", "pdf_password",
                                        "shell_show_item", "shell_open_path", "app_quit"}));
}

TEST(CommandTable, LooksNamesUpExactly) {
    FakeApp app;
    EXPECT_NE(find_command("pdf_collect"), nullptr);
    // Case changes, a leading or trailing space, a hyphen, a truncated name and the empty name all
    // miss. Lookup is an exact string match with no trimming or case folding. For the empty name
    // the expected text is "Command  not found", with two spaces.
    for (const char* name : {"PDF_COLLECT", "Pdf_collect", "pdf_collect ", " pdf_collect",
                             "pdf-collect", "pdf_collec", "", "Settings_get"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(find_command(name), nullptr);
        expect_rejection(dispatch(app, name, json::object()),
                         std::string("Command ") + name + " not found");
    }
}

TEST(CommandTable, RejectsMissingOrMistypedArguments) {
    FakeApp app;
    // The message names the camelCase key twice: once in the invalid-args prefix and once in the
    // decoder's own text.
    expect_rejection(dispatch(app, "pdf_collect", json::object()),
                     "invalid args `inputPath` for command `pdf_collect`: command pdf_collect "
                     "missing required key inputPath");
    // A wrong type is reported with its JSON text, here number `7`.
    expect_rejection(dispatch(app, "pdf_collect", json{{"inputPath", 7}}),
                     "invalid args `inputPath` for command `pdf_collect`: invalid type: number "
                     "`7`, expected a string");
    // A snake_case input_path is not matched to inputPath; it counts as absent, not as mistyped.
    expect_rejection(dispatch(app, "pdf_collect", json{{"input_path", "/tmp"}}),
                     "invalid args `inputPath` for command `pdf_collect`: command pdf_collect "
                     "missing required key inputPath");
}

TEST(CommandTable, InjectedStateComesBeforeJsonArguments) {
    FakeApp app;
    const std::string not_managed =
        "state not managed for field `runtime` on command `pdf_preview`. You must call "
        "`.manage()` before using this command";
    // Without the state, the state is named even when the JSON argument is missing too.
    expect_rejection(dispatch(app, "pdf_preview", json::object()), not_managed);
    // A valid pdfPath does not change the answer, so the missing state is reported before any JSON
    // argument is decoded.
    expect_rejection(dispatch(app, "pdf_preview", json{{"pdfPath", "/x.pdf"}}), not_managed);

    // Once an AppRuntime is managed, the same empty object fails on the JSON key instead, which
    // confirms the order shown above.
    app.manage(std::make_shared<AppRuntime>(AppRuntime::create()));
    expect_rejection(dispatch(app, "pdf_preview", json::object()),
                     "invalid args `pdfPath` for command `pdf_preview`: command pdf_preview "
                     "missing required key pdfPath");
}

TEST(CommandTable, SettingsSetTakesAnyJsonValueAsItsPartial) {
    FakeApp app;
    // The settings commands look up state under the field name `state`, and a bare FakeApp has
    // none.
    expect_rejection(dispatch(app, "settings_get", json::object()),
                     "state not managed for field `state` on command `settings_get`. You must "
                     "call `.manage()` before using this command");
    const auto folder = std::filesystem::temp_directory_path() / "quillmere-shell-settings";
    // Clearing first keeps settings saved by an earlier run from changing what settings_get
    // answers.
    std::filesystem::remove_all(folder);
    vessa::tray_base::TrayBaseConfig config;
    // Declares outDir as a known setting so that the later partial has a key to change.
    config.default_settings = {{"outDir", ""}};
    ASSERT_TRUE(vessa::tray_base::setup(app, config, folder));
    expect_rejection(dispatch(app, "settings_set", json::object()),
                     "invalid args `partial` for command `settings_set`: command settings_set "
                     "missing required key partial");
    // null is a value: it reaches the command, which changes nothing and answers the settings.
    auto reply = dispatch(app, "settings_set", json{{"partial", nullptr}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    // Compared with a fresh settings_get, so the null partial must have left every setting as it
    // was.
    EXPECT_EQ(reply.value, dispatch(app, "settings_get", json::object()).value);
    // An object partial changes the named key, and the reply carries the settings after the
    // change.
    reply = dispatch(app, "settings_set", json{{"partial", {{"outDir", "/out"}}}});
    EXPECT_EQ(reply.value.at("outDir"), "/out");
    std::filesystem::remove_all(folder);
}

TEST(CommandTable, PreviewReachesTheHostOfTheManagedRuntime) {
    FakeApp app;
    auto runtime = std::make_shared<AppRuntime>(AppRuntime::create());
    const auto root = std::filesystem::temp_directory_path() / "quillmere-shell-no-host";
    // The root points at a folder that holds no host script, and the runtime is managed only after
    // the root is set.
    runtime->host->host.set_root(root);
    app.manage(runtime);
    // No host script under that root: the command answers with a failure object.
    auto reply = dispatch(app, "pdf_preview", json{{"pdfPath", "/nothing/here.pdf"}});
    // The dispatch itself succeeds; the failure is inside the payload. value("ok", true) defaults
    // to true, so a payload with no ok key also fails the check.
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value.value("ok", true), false);
    EXPECT_TRUE(reply.value.value("error", json()).is_string());
}

TEST(CommandTable, CommandsThatWaitAnswerFromTheirWorkersNotTheEventLoop) {
    FakeApp app;
    auto runtime = std::make_shared<AppRuntime>(AppRuntime::create());
    runtime->host->host.set_root(std::filesystem::temp_directory_path() /
                                 "quillmere-shell-no-host");
    app.manage(runtime);
    // Real workers are used here, unlike dispatch(), so replies arrive on other threads and must
    // be awaited.
    const auto workers = CommandWorkers::start();
    auto handler = make_command_handler(workers);
    // pdf_preview waits for the PDF host, shell_show_item for the file manager (rejected here:
    // no opener is registered).
    for (const auto& [command, args] :
         {std::pair<std::string, json>{"pdf_preview", {{"pdfPath", "/no.pdf"}}},
          {"shell_show_item", {{"filePath", "/"}}}}) {
        SCOPED_TRACE(command);
        // The promise carries the reply and the id of the thread that answered. get() blocks the
        // test thread until a worker calls the responder.
        std::promise<std::pair<vessa::Reply, std::thread::id>> answered;
        vessa::Invoke call{command, args, "main", "vessa://localhost"};
        vessa::dispatch_app_command(handler, app, call,
                                    vessa::Responder(command, [&](vessa::Reply reply) {
                                        answered.set_value({reply, std::this_thread::get_id()});
                                    }));
        auto [reply, thread] = answered.get_future().get();
        // A thread id different from the test's proves the answer came from a worker, not from the
        // dispatching thread.
        EXPECT_NE(thread, std::this_thread::get_id());
        if (command == "pdf_preview") {
            ASSERT_TRUE(reply.ok) << reply.value.dump();
            EXPECT_EQ(reply.value.value("ok", true), false);
        } else {
            expect_rejection(reply, "no opener service is registered");
        }
    }
    // Called only after both replies were received, so no worker is still holding the responder.
    workers.stop();
}

TEST(CommandTable, CollectAnswersWithThePdfsOfAFolder) {
    FakeApp app;
    const auto dir = std::filesystem::temp_directory_path() / "quillmere-shell-collect";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "a.pdf") << "%PDF-1.4\n";
    // One PDF and one non-PDF file, so the reply must filter by type and hold exactly one entry.
    std::ofstream(dir / "notes.txt") << "x";
    auto reply = dispatch(app, "pdf_collect", json{{"inputPath", dir.string()}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value["ok"], true);
    ASSERT_EQ(reply.value["files"].size(), 1U);
    // Only the file name is compared, so the check does not depend on how the folder part of the
    // returned path is spelled.
    EXPECT_EQ(std::filesystem::path(reply.value["files"][0].get<std::string>()).filename(),
              "a.pdf");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillmere
