// A hand-over to the running instance by a process that never becomes one (`--quit`). Apart
// from the single-instance service: only programs linked with a backend's channel use it.
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "vessa/instance_channel.h"
#include "vessa/path_text.h"
#include "vessa/single_instance.h"

namespace vessa {
namespace {

constexpr auto kLockRetry = std::chrono::milliseconds(50);
// How long a hand-over waits for an instance that holds the lock but does not listen.
constexpr auto kHandOverWait = std::chrono::seconds(10);

}  // namespace

Result<bool> hand_over_to_running_instance(const std::string& identifier,
                                           const std::vector<std::string>& args) {
    std::unique_ptr<InstanceChannel> channel = make_instance_channel();
    auto opened = channel->open(identifier);
    if (!opened) {
        return Err{opened.error()};
    }
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    const std::string request =
        nlohmann::json{{"args", args}, {"cwd", ec ? std::string() : path_to_utf8(cwd)}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
    for (;;) {
        if (auto sent = channel->send(request)) {
            channel->release();
            if (!*sent) {
                return Err{sent->error()};
            }
            return true;
        }
        // Nobody listens. A free lock means that no instance runs (the lock is let go at once).
        auto locked = channel->try_lock();
        if (!locked || locked.value()) {
            channel->release();
            if (!locked) {
                return Err{locked.error()};
            }
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            const std::string name = channel->lock_name();
            channel->release();
            return Err{"single instance: another instance holds " + name + " but does not answer"};
        }
        std::this_thread::sleep_for(kLockRetry);
    }
}

}  // namespace vessa
