/*
 * Answers the autostart commands: is-enabled resolves with the current state, and enable or
 * disable resolve with null or reject with the error text. Any other command returns false so
 * another handler can take it.
 */
#include "vessa/autostart.h"

namespace vessa {

bool Autostart::answer_autostart_call(const Invoke& call, const Responder& reply) {
    if (call.command == "autostart:is-enabled") {
        reply.resolve(is_enabled());
        return true;
    }
    if (call.command != "autostart:enable" && call.command != "autostart:disable") {
        return false;
    }
    auto done = call.command == "autostart:enable" ? enable() : disable();
    if (done) {
        reply.resolve(nullptr);
    } else {
        reply.reject(done.error());
    }
    return true;
}

}  // namespace vessa
