// System message boxes on Windows (MessageBoxW), shown from the event loop without waiting.
#include <windows.h>

#include "platform/win32/win32_text.h"
#include "vessa/app_handle.h"
#include "vessa/message_dialog.h"

namespace vessa::win32 {
namespace {

class Win32MessageBox final : public MessageDialog {
  public:
    Result<ServiceStart> start(AppHandle& /*app*/) override { return ServiceStart{}; }

    void show_info(AppHandle& app, const std::string& title, const std::string& text) override {
        // The box runs its own message loop, which keeps serving the application's messages.
        (void)app.run_on_main_thread([title = widen(title), text = widen(text)] {
            ::MessageBoxW(nullptr, text.c_str(), title.c_str(),
                          MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
        });
    }
};

}  // namespace
}  // namespace vessa::win32

namespace vessa {

std::shared_ptr<MessageDialog> make_message_dialog() {
    return std::make_shared<win32::Win32MessageBox>();
}

}  // namespace vessa
