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

// The threads that answer the commands which must not hold the event loop. Each runs its calls
// one after another, in the order they arrived. A missing worker means "answer on the calling
// thread" (unit tests that need no threads).
struct CommandWorkers {
    std::shared_ptr<SerialWorker> batch;    // pdf_convert: one batch after another
    std::shared_ptr<SerialWorker> preview;  // pdf_preview: waits for the PDF host and its lock
    std::shared_ptr<SerialWorker> desktop;  // shell_show_item: the file manager may start first

    // All three, running.
    static CommandWorkers start();

    // Stops every worker: lets each one's running call finish, answers the queued ones with a
    // rejection and joins the threads. Idempotent.
    void stop() const;
};

// One page command being answered. Its arguments are read in the table's order: injected ones
// first, then the JSON ones. The first argument that cannot be had rejects the call and yields
// nothing; the command then returns without running.
class CommandCall {
  public:
    CommandCall(vessa::AppHandle& app, const vessa::Invoke& call, vessa::Responder reply,
                CommandWorkers workers);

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
    std::optional<std::uint64_t> unsigned_number(std::string_view key);
    std::optional<nlohmann::json> value(std::string_view key);
    std::optional<ConvertPayload> convert_payload(std::string_view key);

    void resolve(nlohmann::json value) const { reply_.resolve(std::move(value)); }
    void reject(std::string message) const { reply_.reject(std::move(message)); }

    // Hands the rest of the call to the batch worker: `work` runs there after every call queued
    // before it, and its result answers the call from the worker thread.
    void answer_on_worker(std::function<nlohmann::json()> work);

    // The same on `worker`, or at once on this thread when there is none. A failure of `work`
    // rejects the call with its text.
    void answer_on(const std::shared_ptr<SerialWorker>& worker,
                   std::function<Result<nlohmann::json>()> work);

    const CommandWorkers& workers() const { return workers_; }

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
    CommandWorkers workers_;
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

// The dispatcher installed on the shell: looks the command up, decodes its arguments on the
// event-loop thread, runs it there or hands it to its worker, and answers through the responder.
// Unknown names are left to the shell, which rejects them with "Command {} not found".
vessa::CommandHandler make_command_handler(CommandWorkers workers);

// With only a batch worker: every other command answers on the calling thread.
vessa::CommandHandler make_command_handler(std::shared_ptr<SerialWorker> batch_worker);

}  // namespace quillmere
