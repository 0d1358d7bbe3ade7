#include "app/command_table.h"

#include <array>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/pdf_convert.h"
#include "app_runtime.h"
#include "commands/app_settings.h"
#include "commands/batch.h"
#include "commands/dialog_commands.h"
#include "commands/layout_setting.h"
#include "commands/ocr_settings.h"
#include "commands/pdf_commands.h"
#include "commands/shell_commands.h"
#include "vessa_tray_base/app_state.h"
#include "vessa_tray_base/settings_commands.h"
#include "vessa_tray_base/tray_base_state.h"
#include "vessa_tray_base/window.h"

namespace quillmere {

CommandWorkers CommandWorkers::start() {
    return {std::make_shared<SerialWorker>(), std::make_shared<SerialWorker>(),
            std::make_shared<SerialWorker>()};
}

void CommandWorkers::stop() const {
    for (const auto& worker : {batch, preview, desktop}) {
        if (worker) {
            worker->stop();
        }
    }
}

CommandCall::CommandCall(vessa::AppHandle& app, const vessa::Invoke& call, vessa::Responder reply,
                         CommandWorkers workers)
    : app_(app), call_(call), reply_(std::move(reply)), workers_(std::move(workers)) {}

template <class T>
std::optional<T> CommandCall::decoded(std::string_view key, Result<T> result) {
    if (!result) {
        reject(invalid_args_message(key, name(), result.error()));
        return std::nullopt;
    }
    return std::move(result).value();
}

std::optional<std::string> CommandCall::text(std::string_view key) {
    return decoded(key, decode_text(call_.args, name(), key));
}

std::optional<std::optional<std::string>> CommandCall::optional_text(std::string_view key) {
    return decoded(key, decode_optional_text(call_.args, name(), key));
}

std::optional<std::uint64_t> CommandCall::unsigned_number(std::string_view key) {
    return decoded(key, decode_unsigned(call_.args, name(), key));
}

std::optional<nlohmann::json> CommandCall::value(std::string_view key) {
    return decoded(key, decode_value(call_.args, name(), key));
}

std::optional<ConvertPayload> CommandCall::convert_payload(std::string_view key) {
    return decoded(key, decode_convert_payload(call_.args, name(), key));
}

void CommandCall::answer_on_worker(std::function<nlohmann::json()> work) {
    if (!workers_.batch) {
        reject("command " + name() + " has no worker");
        return;
    }
    answer_on(workers_.batch,
              [work = std::move(work)]() -> Result<nlohmann::json> { return work(); });
}

void CommandCall::answer_on(const std::shared_ptr<SerialWorker>& worker,
                            std::function<Result<nlohmann::json>()> work) {
    auto task = [reply = reply_, work = std::move(work)] {
        try {
            auto answer = work();
            if (answer) {
                reply.resolve(std::move(answer).value());
            } else {
                reply.reject(answer.error());
            }
        } catch (const std::exception& error) {
            reply.reject(error.what());
        }
    };
    if (worker) {
        worker->post(std::move(task));
    } else {
        task();
    }
}

void CommandCall::answer_on_event_loop(std::function<nlohmann::json()> work) {
    auto task = [reply = reply_, work = std::move(work)] {
        try {
            reply.resolve(work());
        } catch (const std::exception& error) {
            reply.reject(error.what());
        }
    };
    if (!app_.run_on_main_thread(std::move(task))) {
        reject("command " + name() + " cannot run: the event loop has ended");
    }
}

namespace {

void run_pdf_collect(CommandCall& call) {
    auto input_path = call.text("inputPath");
    if (!input_path) {
        return;
    }
    // With the "includeSubfolders" setting on, the PDFs of the folders below too, each with the
    // subfolder its text file mirrors.
    bool subfolders = false;
    if (auto tray = call.app().try_state<vessa::tray_base::TrayBaseState>()) {
        subfolders = saved_include_subfolders(*tray);
    }
    call.resolve(pdf_collect(*input_path, subfolders));
}

void run_pdf_preview(CommandCall& call) {
    auto runtime = call.state<AppRuntime>("runtime");
    if (!runtime) {
        return;
    }
    auto pdf_path = call.text("pdfPath");
    if (!pdf_path) {
        return;
    }
    // A locked PDF's password, typed by the user after the first answer asked for it.
    auto password = call.optional_text("password");
    if (!password) {
        return;
    }
    auto secret = std::make_shared<std::optional<SecretString>>();
    if (*password) {
        secret->emplace(std::move(**password));
    }
    // Off the event loop: the host may have to start first, a long PDF takes seconds, and during
    // a batch the host lock comes free only between two files. The page shows an answer only
    // while its row is still selected.
    // With the "ocr" setting on, scanned pages are recognised as in a conversion.
    // With the "layout" setting on, the text is laid out as printed, as in a conversion.
    std::optional<std::string> languages;
    bool layout = false;
    if (auto tray = call.app().try_state<vessa::tray_base::TrayBaseState>()) {
        languages = saved_ocr_languages(*tray);
        layout = saved_layout(*tray);
    }
    call.answer_on(call.workers().preview,
                   [runtime, pdf_path = std::move(*pdf_path), languages = std::move(languages),
                    layout, secret]() -> Result<nlohmann::json> {
                       auto answer = pdf_preview(*runtime, pdf_path, languages,
                                                 *secret ? &**secret : nullptr, layout);
                       secret->reset();  // wiped as soon as its file is done
                       return answer;
                   });
}

// The page's answer to a "pdf:password" question of the running batch: the password, or null to
// skip the file.
void run_pdf_password(CommandCall& call) {
    auto runtime = call.state<AppRuntime>("runtime");
    if (!runtime) {
        return;
    }
    auto id = call.unsigned_number("requestId");
    if (!id) {
        return;
    }
    auto password = call.optional_text("password");
    if (!password) {
        return;
    }
    std::optional<SecretString> secret;
    if (*password) {
        secret.emplace(std::move(**password));
    }
    if (!runtime->passwords->answer(*id, std::move(secret))) {
        call.resolve(nlohmann::json{{"ok", false}, {"error", "This password question has ended."}});
        return;
    }
    call.resolve(nlohmann::json{{"ok", true}});
}

// Decoded on the event-loop thread, run on the serial worker: the page stays served during a
// batch, and batches run one after another in the order they were asked for.
void run_pdf_convert(CommandCall& call) {
    vessa::AppHandle& app = call.app();
    auto runtime = call.state<AppRuntime>("runtime");
    if (!runtime) {
        return;
    }
    auto tray = call.state<vessa::tray_base::TrayBaseState>("tray");
    if (!tray) {
        return;
    }
    auto payload = call.convert_payload("payload");
    if (!payload) {
        return;
    }
    call.answer_on_worker([&app, runtime, tray, payload = std::move(*payload)] {
        return pdf_convert(app, *runtime, *tray, payload);
    });
}

void run_pdf_cancel(CommandCall& call) {
    auto runtime = call.state<AppRuntime>("runtime");
    if (!runtime) {
        return;
    }
    call.resolve(pdf_cancel(*runtime));
}

// The dialogs answer when the user closes them; meanwhile the page and the other commands are
// served.
void run_dialog_pick_pdfs(CommandCall& call) {
    vessa::AppHandle& app = call.app();
    call.answer_on_event_loop([&app] { return dialog_pick_pdfs(app); });
}

void run_dialog_pick_folder(CommandCall& call) {
    vessa::AppHandle& app = call.app();
    auto title = call.optional_text("title");
    if (!title) {
        return;
    }
    call.answer_on_event_loop([&app, title = *title] { return dialog_pick_folder(app, title); });
}

void run_shell_show_item(CommandCall& call) {
    vessa::AppHandle* app = &call.app();
    auto file_path = call.text("filePath");
    if (!file_path) {
        return;
    }
    // Off the event loop: asking the file manager can take seconds when it is started for it.
    // Rejected with the opener's error text.
    call.answer_on(call.workers().desktop, [app, file_path = std::move(*file_path)] {
        return shell_show_item(*app, file_path);
    });
}

void run_shell_open_path(CommandCall& call) {
    auto target_path = call.text("targetPath");
    if (!target_path) {
        return;
    }
    call.resolve(shell_open_path(call.app(), *target_path));
}

void run_app_get_state(CommandCall& call) {
    auto state = call.state<vessa::tray_base::TrayBaseState>("state");
    if (!state) {
        return;
    }
    nlohmann::json answer = vessa::tray_base::app_state(*state, call.app().context().version);
    // Without a notification area there is no tray icon: the page offers what stands in for it.
    answer["trayAvailable"] = call.app().notification_area_available();
    // Without a compositor a window cannot be translucent: the sheet leaves Transparency out.
    answer["translucency"] = call.app().translucency_available();
    call.resolve(answer);
}

void run_settings_get(CommandCall& call) {
    auto state = call.state<vessa::tray_base::TrayBaseState>("state");
    if (!state) {
        return;
    }
    call.resolve(vessa::tray_base::settings_get(*state));
}

void run_settings_set(CommandCall& call) {
    auto state = call.state<vessa::tray_base::TrayBaseState>("state");
    if (!state) {
        return;
    }
    auto partial = call.value("partial");
    if (!partial) {
        return;
    }
    call.resolve(vessa::tray_base::settings_set(call.app(), *state, *partial));
}

// Quit from the window (its Quit button or Ctrl+Q): the same quit sequence as the tray's Quit.
void run_app_quit(CommandCall& call) {
    vessa::tray_base::quit(call.app());
    call.resolve(nlohmann::json{{"ok", true}});
}

constexpr std::array kCommands{
    CommandEntry{"app_get_state", run_app_get_state},
    CommandEntry{"settings_get", run_settings_get},
    CommandEntry{"settings_set", run_settings_set},
    CommandEntry{"dialog_pick_pdfs", run_dialog_pick_pdfs},
    CommandEntry{"dialog_pick_folder", run_dialog_pick_folder},
    CommandEntry{"pdf_collect", run_pdf_collect},
    CommandEntry{"pdf_preview", run_pdf_preview},
    CommandEntry{"pdf_convert", run_pdf_convert},
    CommandEntry{"pdf_cancel", run_pdf_cancel},
    CommandEntry{"pdf_password", run_pdf_password},
    CommandEntry{"shell_show_item", run_shell_show_item},
    CommandEntry{"shell_open_path", run_shell_open_path},
    CommandEntry{"app_quit", run_app_quit},
};

}  // namespace

std::span<const CommandEntry> command_table() {
    return kCommands;
}

const CommandEntry* find_command(std::string_view name) {
    for (const auto& entry : kCommands) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

vessa::CommandHandler make_command_handler(std::shared_ptr<SerialWorker> batch_worker) {
    return make_command_handler(CommandWorkers{std::move(batch_worker), nullptr, nullptr});
}

vessa::CommandHandler make_command_handler(CommandWorkers workers) {
    return [workers = std::move(workers)](vessa::AppHandle& app, const vessa::Invoke& invoke,
                                          const vessa::Responder& reply) {
        const CommandEntry* entry = find_command(invoke.command);
        if (entry == nullptr) {
            return false;
        }
        CommandCall call(app, invoke, reply, workers);
        try {
            entry->run(call);
        } catch (const std::exception& error) {
            call.reject(error.what());
        }
        return true;
    };
}

}  // namespace quillmere
