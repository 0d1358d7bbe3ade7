#include "app/command_table.h"

#include <array>
#include <exception>
#include <utility>

#include "app_runtime.h"
#include "commands/pdf_commands.h"

namespace quillmere {

CommandCall::CommandCall(vessa::AppHandle& app, const vessa::Invoke& call, vessa::Responder reply,
                         std::shared_ptr<SerialWorker> worker)
    : app_(app), call_(call), reply_(std::move(reply)), worker_(std::move(worker)) {}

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

std::optional<nlohmann::json> CommandCall::value(std::string_view key) {
    return decoded(key, decode_value(call_.args, name(), key));
}

std::optional<ConvertPayload> CommandCall::convert_payload(std::string_view key) {
    return decoded(key, decode_convert_payload(call_.args, name(), key));
}

void CommandCall::answer_on_worker(std::function<nlohmann::json()> work) {
    if (!worker_) {
        reject("command " + name() + " has no worker");
        return;
    }
    worker_->post([reply = reply_, work = std::move(work)] {
        try {
            reply.resolve(work());
        } catch (const std::exception& error) {
            reply.reject(error.what());
        }
    });
}

namespace {

void run_pdf_collect(CommandCall& call) {
    auto input_path = call.text("inputPath");
    if (!input_path) {
        return;
    }
    call.resolve(pdf_collect(*input_path));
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
    call.resolve(pdf_preview(*runtime, *pdf_path));
}

constexpr std::array kCommands{
    CommandEntry{"pdf_collect", run_pdf_collect},
    CommandEntry{"pdf_preview", run_pdf_preview},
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

vessa::CommandHandler make_command_handler(std::shared_ptr<SerialWorker> worker) {
    return [worker = std::move(worker)](vessa::AppHandle& app, const vessa::Invoke& invoke,
                                        const vessa::Responder& reply) {
        const CommandEntry* entry = find_command(invoke.command);
        if (entry == nullptr) {
            return false;
        }
        CommandCall call(app, invoke, reply, worker);
        try {
            entry->run(call);
        } catch (const std::exception& error) {
            call.reject(error.what());
        }
        return true;
    };
}

}  // namespace quillmere
