// The platform services of the Linux desktop backend that the tray base registers.
#include "platform/posix/xdg_autostart.h"
#include "qt/local_socket_channel.h"
#include "vessa/channel_single_instance.h"

namespace vessa {

std::unique_ptr<InstanceChannel> make_instance_channel() {
    return std::make_unique<qt::LocalSocketChannel>();
}

std::shared_ptr<SingleInstance> make_single_instance(SecondLaunchHandler handler) {
    return std::make_shared<ChannelSingleInstance>(std::make_unique<qt::LocalSocketChannel>(),
                                                   std::move(handler));
}

std::shared_ptr<Autostart> make_autostart(std::vector<std::string> args) {
    return std::make_shared<XdgAutostart>(std::move(args));
}

}  // namespace vessa
