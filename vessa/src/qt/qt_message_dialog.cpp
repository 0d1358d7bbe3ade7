// System message boxes on the Qt backend: a QMessageBox shown without a modal loop, so that the
// caller (often a background thread) goes on at once and the event loop keeps running.
#include <QMessageBox>
#include <QString>

#include "vessa/app_handle.h"
#include "vessa/message_dialog.h"

namespace vessa {
namespace {

class QtMessageDialog final : public MessageDialog {
  public:
    Result<ServiceStart> start(AppHandle& /*app*/) override { return ServiceStart{}; }

    void show_info(AppHandle& app, const std::string& title, const std::string& text) override {
        auto show = [title, text] {
            auto* box = new QMessageBox(QMessageBox::Information, QString::fromStdString(title),
                                        QString::fromStdString(text), QMessageBox::Ok);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false);
            box->show();
            box->raise();
            box->activateWindow();
        };
        // Queued even on the event-loop thread, so that the caller never waits for it.
        (void)app.run_on_main_thread(show);
    }
};

}  // namespace

std::shared_ptr<MessageDialog> make_message_dialog() {
    return std::make_shared<QtMessageDialog>();
}

}  // namespace vessa
