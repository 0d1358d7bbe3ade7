#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/decoders.h"
#include "app/serial_worker.h"
#include "vessa/app.h"

namespace quillmere {

// One page command being answered. Its arguments are read in the table's order: injected ones
// first, then the JSON ones. The first argument that cannot be had rejects the call and yields
// nothing; the command then returns without running.
class CommandCall {
  public:
    CommandCall(vessa::AppHandle& app, const vessa::Invoke& call, vessa::Responder reply,
                std::shared_ptr<SerialWorker> worker);

    const std::string& name() const { return call_.command; }

    // The injected `app`.
    vessa::AppHandle& app() { return app_; }

    // An injected managed state (`runtime`, `state`, `tray`).
    template <class T>
    std::shared_ptr<T> state(std::string_view key) {
        auto value = app_.try_state<T>();
        if (!value) {
            reject(state_not_managed_message(key, name()));
        }
        return value;
    }

    std::optional<std::string> text(std::string_view key);
    std::optional<std::optional<std::string>> optional_text(std::string_view key);
    std::optional<nlohmann::json> value(std::string_view key);
    std::optional<ConvertPayload> convert_payload(std::string_view key);

    void resolve(nlohmann::json value) const { reply_.resolve(std::move(value)); }
    void reject(std::string message) const { reply_.reject(std::move(message)); }

    // Hands the rest of the call to the serial worker: `work` runs there after every call queued
    // before it, and its result answers the call from the worker thread.
    void answer_on_worker(std::function<nlohmann::json()> work);

    // Hands the rest of the call to the event loop as a task of its own: `work` runs on the
    // event-loop thread once the page's call has been handled, and its result answers the call.
    // For commands that wait in a nested event loop (the dialogs): inside the page's call such a
    // loop would hold back the web engine's own tasks, and the page would freeze until it ended.
    void answer_on_event_loop(std::function<nlohmann::json()> work);

  private:
    template <class T>
    std::optional<T> decoded(std::string_view key, Result<T> result);

    vessa::AppHandle& app_;
    const vessa::Invoke& call_;
    vessa::Responder reply_;
    std::shared_ptr<SerialWorker> worker_;
};

// A row of the command table.
struct CommandEntry {
    std::string_view name;
    void (*run)(CommandCall& call);
};

// The application's page commands.
std::span<const CommandEntry> command_table();

// The entry named exactly `name` (case-sensitive), or null.
const CommandEntry* find_command(std::string_view name);

// The dispatcher installed on the shell: looks the command up, runs it on the event-loop thread
// (or hands it to `worker`) and answers through the responder. Unknown names are left to the
// shell, which rejects them with "Command {} not found".
vessa::CommandHandler make_command_handler(std::shared_ptr<SerialWorker> worker);

}  // namespace quillmere
