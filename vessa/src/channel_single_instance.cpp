#include "vessa/channel_single_instance.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "vessa/app_handle.h"
#include "vessa/path_text.h"

namespace vessa {
namespace {

constexpr auto kLockRetry = std::chrono::milliseconds(50);

// The request of a later launch; nothing when `line` is not one.
std::optional<SecondLaunch> decode_request(const std::string& line) {
    const auto request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object()) {
        return std::nullopt;
    }
    auto args = request.find("args");
    if (args == request.end() || !args->is_array()) {
        return std::nullopt;
    }
    SecondLaunch launch;
    for (const auto& arg : *args) {
        if (arg.is_string()) {
            launch.args.push_back(arg.get<std::string>());
        }
    }
    if (auto cwd = request.find("cwd"); cwd != request.end() && cwd->is_string()) {
        launch.working_folder = cwd->get<std::string>();
    }
    return launch;
}

}  // namespace

ChannelSingleInstance::ChannelSingleInstance(std::unique_ptr<InstanceChannel> channel,
                                             SecondLaunchHandler handler,
                                             std::chrono::milliseconds lock_wait)
    : channel_(std::move(channel)), handler_(std::move(handler)), lock_wait_(lock_wait) {}

ChannelSingleInstance::~ChannelSingleInstance() {
    channel_->stop_listening();
    channel_->release();
}

Result<ServiceStart> ChannelSingleInstance::start(AppHandle& app) {
    if (channel_->holds_lock()) {
        // Started again after stop_listening (an update that could not start the new program).
        auto listening = listen(app);
        if (!listening) {
            return Err{listening.error()};
        }
        return ServiceStart{};
    }
    auto opened = channel_->open(app.context().identifier);
    if (!opened) {
        return Err{opened.error()};
    }
    const auto deadline = std::chrono::steady_clock::now() + lock_wait_;
    for (;;) {
        auto locked = channel_->try_lock();
        if (!locked) {
            channel_->release();
            return Err{locked.error()};
        }
        if (locked.value()) {
            if (channel_->listener_may_lack_lock()) {
                if (auto handed = hand_over(app)) {
                    channel_->release();
                    return std::move(*handed);
                }
            }
            auto listening = listen(app);
            if (!listening) {
                channel_->release();
                return Err{listening.error()};
            }
            return ServiceStart{};
        }
        // An instance holds the lock: hand over to it, or, while it does not listen (it is
        // quitting, or still starting), wait for it.
        if (auto handed = hand_over(app)) {
            channel_->release();
            return std::move(*handed);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            const std::string name = channel_->lock_name();
            channel_->release();
            return Err{"single instance: another instance holds " + name + " but does not answer"};
        }
        std::this_thread::sleep_for(kLockRetry);
    }
}

std::optional<Result<ServiceStart>> ChannelSingleInstance::hand_over(AppHandle& app) {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    const nlohmann::json request = {{"args", app.args()},
                                    {"cwd", ec ? std::string() : path_to_utf8(cwd)}};
    auto sent =
        channel_->send(request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!sent) {
        return std::nullopt;
    }
    if (!*sent) {
        return Result<ServiceStart>(Err{sent->error()});
    }
    // The answer only says that the request arrived; the launch has been handed over either way
    // once the running instance accepted it.
    return Result<ServiceStart>(ServiceStart{true, 0});
}

Result<Done> ChannelSingleInstance::listen(AppHandle& app) {
    return channel_->listen([this, app = &app](const std::string& line) {
        auto launch = decode_request(line);
        if (!launch) {
            return false;
        }
        // After the answer: the launch that waits for it ends at once.
        app->run_on_main_thread([this, app, launch = std::move(*launch)] {
            if (handler_) {
                handler_(*app, launch);
            }
        });
        return true;
    });
}

void ChannelSingleInstance::stop_listening() {
    channel_->stop_listening();
}

void ChannelSingleInstance::stop(AppHandle& /*app*/) {
    channel_->stop_listening();
    channel_->release();
}

}  // namespace vessa
