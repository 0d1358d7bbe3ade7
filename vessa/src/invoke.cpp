/*
 * Gives each command exactly one answer through a sink. Every copy of a Responder shares one
 * state, so the first resolve or reject wins.
 */
#include "vessa/invoke.h"

#include <atomic>
#include <nlohmann/json.hpp>
#include <utility>

namespace vessa {

struct Responder::Shared {
    std::string command;
    Sink sink;
    std::atomic<bool> answered{false};

    void answer(Reply reply) {
        // exchange lets only the first answer through, even when threads race; later answers are
        // dropped.
        if (answered.exchange(true)) {
            return;
        }
        if (sink) {
            sink(std::move(reply));
        }
    }

    // When the last copy goes away unanswered, the sink still gets a rejection that names the
    // command.
    ~Shared() {
        if (!answered.load()) {
            answer(Reply{false, "command " + command + " was dropped without an answer"});
        }
    }
};

Responder::Responder(std::string command, Sink sink) : shared_(std::make_shared<Shared>()) {
    shared_->command = std::move(command);
    shared_->sink = std::move(sink);
}

void Responder::resolve(nlohmann::json value) const {
    shared_->answer(Reply{true, std::move(value)});
}

void Responder::reject(std::string message) const {
    shared_->answer(Reply{false, nlohmann::json(std::move(message))});
}

bool Responder::answered() const {
    return shared_->answered.load();
}

}  // namespace vessa
