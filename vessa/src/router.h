#pragma once

#include <string>
#include <string_view>

#include "vessa/command_handler.h"
#include "vessa/permissions.h"
#include "vessa/result.h"

namespace vessa {

class AppHandle;
struct Invoke;
class Responder;

// Who answers a page call.
enum class CallKind {
    ShellOperation,  // "<group>:<operation>", answered by the shell or one of its services
    AppCommand,      // any other name, answered by the app's command handler
};

// Classifies a call and applies the permission set: a shell operation must be in the set and come
// from one of its windows showing one of its origins; an app command must come from the app's own
// origin. Fails with "Command {} not allowed by ACL" otherwise.
Result<CallKind> classify_call(const Permissions& permissions, const Invoke& call);

// "Command {} not found".
std::string not_found_rejection(std::string_view command);

// Hands an app command to `handler` and rejects it as not found when the handler does not know
// the name (or there is no handler).
void dispatch_app_command(const CommandHandler& handler, AppHandle& app, const Invoke& call,
                          const Responder& reply);

// The group of a shell operation: "window" for "window:minimize"; empty for an app command.
std::string_view operation_group(std::string_view command);

}  // namespace vessa
