// Kept apart from the rest of the library: the services come from the platform backend linked
// into the program, so only programs that call this need one.
#include "vessa_tray_base/plugins.h"

#include <memory>

#include "vessa/autostart.h"
#include "vessa/message_dialog.h"
#include "vessa/opener.h"
#include "vessa/single_instance.h"
#include "vessa/updater_service.h"
#include "vessa_tray_base/settings_watch.h"
#include "vessa_tray_base/window.h"

namespace vessa::tray_base {

vessa::Builder& install_plugins(vessa::Builder& builder) {
    builder.manage(std::make_shared<WindowFlags>());
    builder.service(vessa::make_opener());
    builder.service(
        vessa::make_single_instance([](vessa::AppHandle& app, const vessa::SecondLaunch& launch) {
            // "--quit" ends this instance. Otherwise the other launch brings the window forward;
            // what it asks for beyond that is the application's.
            for (std::size_t i = 1; i < launch.args.size(); ++i) {
                if (launch.args[i] == kQuitArg) {
                    quit(app);
                    return;
                }
            }
            show_main_window(app);
            if (auto hook = app.try_state<SecondLaunchHook>(); hook && hook->run) {
                hook->run(app, launch);
            }
        }));
    builder.service(vessa::make_autostart({}));
    builder.service(vessa::make_updater_service());
    builder.service(vessa::make_message_dialog());
    builder.service(make_settings_watch());
    builder.on_page_load(on_page_load);
    return builder;
}

}  // namespace vessa::tray_base
