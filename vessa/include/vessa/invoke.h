#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace vessa {

// One command call made by a page: a command name, its JSON argument object and where it came
// from (the label of the calling window and the origin of the page it showed at the time).
struct Invoke {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    std::string window_label;
    std::string origin;  // "scheme://host[:port]"
};

// The answer to one call: a JSON value, or an error text that the page receives as a rejection
// carrying that string.
struct Reply {
    bool ok = true;
    nlohmann::json value;  // the result when ok, else the error text as a JSON string
};

// Answers one command call exactly once, from any thread, now or later. Copies share the call:
// the first `resolve` or `reject` wins and later ones are ignored. When the last copy is
// destroyed without an answer the call is rejected with "command {} was dropped without an
// answer", so that no page promise is left pending for ever.
class Responder {
  public:
    using Sink = std::function<void(Reply)>;

    Responder(std::string command, Sink sink);

    void resolve(nlohmann::json value) const;
    void reject(std::string message) const;

    // True once the call has been answered.
    bool answered() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace vessa
