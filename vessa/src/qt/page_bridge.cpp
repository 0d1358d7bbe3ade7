/*
 * Named "vessa" so the web channel publishes it to the page under that name. Command calls go to
 * the owning ShellWindow, events leave through the emitted signal, and window moves and resizes
 * are carried out only while the page shows the application's origin.
 */
#include "qt/page_bridge.h"

#include "qt/shell_window.h"

namespace vessa::qt {

PageBridge::PageBridge(ShellWindow& window) : QObject(&window), window_(window) {
    setObjectName(QStringLiteral("vessa"));
}

const std::string& PageBridge::label() const {
    return window_.label();
}

void PageBridge::send_event_impl(const std::string& event, const std::string& payload_json) {
    emit emitted(QString::fromStdString(event), QString::fromStdString(payload_json));
}

void PageBridge::call(const QString& id, const QString& command, const QString& args_json) {
    window_.page_call(*this, id, command, args_json);
}

void PageBridge::reset() {
    reset_listeners();
}

// For any other origin it reports success, so the page never falls back to sending moveTo.
bool PageBridge::beginMove(int x, int y) {
    if (!window_.page_is_app_origin()) {
        return true;  // nothing to follow
    }
    return window_.begin_move(QPoint(x, y));
}

bool PageBridge::beginResize(int edges, int x, int y) {
    if (!window_.page_is_app_origin()) {
        return true;  // nothing to follow
    }
    return window_.begin_resize(edges, QPoint(x, y));
}

void PageBridge::resizeTo(int x, int y) {
    if (window_.page_is_app_origin()) {
        window_.resize_to(QPoint(x, y));
    }
}

void PageBridge::moveTo(int x, int y) {
    if (window_.page_is_app_origin()) {
        window_.move_to(QPoint(x, y));
    }
}

}  // namespace vessa::qt
