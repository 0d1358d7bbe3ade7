/*
 * Decides who answers a page call from whether its name has a colon, applies the permission set to
 * it, and hands app commands to the app's handler with a uniform not-found rejection.
 */
#include "router.h"

#include "vessa/invoke.h"

namespace vessa {

// Splits at the first colon, so "a:b:c" gives "a", and ":x" gives an empty group just like a name
// without a colon.
std::string_view operation_group(std::string_view command) {
    const auto colon = command.find(':');
    if (colon == std::string_view::npos) {
        return {};
    }
    return command.substr(0, colon);
}

Result<CallKind> classify_call(const Permissions& permissions, const Invoke& call) {
    if (call.command.find(':') != std::string::npos) {
        if (!is_allowed(permissions, call.window_label, call.origin, call.command)) {
            return Err{acl_rejection(call.command)};
        }
        return CallKind::ShellOperation;
    }
    if (!is_app_origin(permissions, call.origin)) {
        return Err{acl_rejection(call.command)};
    }
    return CallKind::AppCommand;
}

std::string not_found_rejection(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

void dispatch_app_command(const CommandHandler& handler, AppHandle& app, const Invoke& call,
                          const Responder& reply) {
    if (!handler || !handler(app, call, reply)) {
        reply.reject(not_found_rejection(call.command));
    }
}

}  // namespace vessa
