/*
 * Runs the task on a detached thread with a default stop token, whose stop is never requested.
 */
#include "vessa/app_handle.h"

#include <utility>

#include "vessa/thread.h"

namespace vessa {

Result<Done> AppHandle::spawn_owned(const std::string& name,
                                    std::function<void(std::stop_token)> task) {
    return spawn_detached(name, [task = std::move(task)] { task(std::stop_token{}); });
}

}  // namespace vessa
