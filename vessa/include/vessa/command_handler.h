#pragma once

#include <functional>

namespace vessa {

class AppHandle;
struct Invoke;
class Responder;

// Answers an app command (any call that is not a shell operation) through `reply`, now or later,
// from any thread. Returns false when it does not know `call.command`; the shell then rejects the
// call with "Command {} not found". Runs on the event-loop thread.
using CommandHandler =
    std::function<bool(AppHandle& app, const Invoke& call, const Responder& reply)>;

}  // namespace vessa
