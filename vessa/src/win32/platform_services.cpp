// The platform services of the Windows backend that the tray base registers.
#include "platform/win32/run_key_autostart.h"
#include "platform/win32/win32_instance_channel.h"
#include "platform/win32/win32_single_instance.h"

namespace vessa {

std::unique_ptr<InstanceChannel> make_instance_channel() {
    return std::make_unique<win32::InstanceChannel>();
}

std::shared_ptr<SingleInstance> make_single_instance(SecondLaunchHandler handler) {
    return std::make_shared<Win32SingleInstance>(std::move(handler));
}

std::shared_ptr<Autostart> make_autostart(std::vector<std::string> args) {
    return std::make_shared<RunKeyAutostart>(std::move(args));
}

}  // namespace vessa
