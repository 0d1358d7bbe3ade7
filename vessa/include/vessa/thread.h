#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "vessa/done.h"
#include "vessa/result.h"

namespace vessa {

// Runs `task` on a new thread with a stack of `stack_size` bytes and waits for it. `name` names
// the thread for debuggers (the platform may shorten it); `task` must not throw. Fails when the
// thread cannot be created.
Result<Done> run_on_thread_with_stack(const std::string& name, std::size_t stack_size,
                                      const std::function<void()>& task);

// Starts `task` on a new detached thread named `name` (the platform may shorten it) and returns
// at once. `task` must not throw. Fails when the thread cannot be created.
Result<Done> spawn_detached(const std::string& name, std::function<void()> task);

}  // namespace vessa
