#include "qt/page_bridge.h"

#include <algorithm>

#include "qt/shell_window.h"

namespace vessa::qt {

PageBridge::PageBridge(ShellWindow& window) : QObject(&window), window_(window) {
    setObjectName(QStringLiteral("vessa"));
}

void PageBridge::add_listener(double id, const std::string& event) {
    listeners_[id] = event;
}

void PageBridge::remove_listener(double id) {
    listeners_.erase(id);
}

bool PageBridge::deliver(const std::string& event, const QString& payload_json) {
    const bool wanted = std::any_of(listeners_.begin(), listeners_.end(),
                                    [&](const auto& entry) { return entry.second == event; });
    if (wanted) {
        emit emitted(QString::fromStdString(event), payload_json);
    }
    return wanted;
}

void PageBridge::call(const QString& id, const QString& command, const QString& args_json) {
    window_.page_call(*this, id, command, args_json);
}

void PageBridge::reset() {
    listeners_.clear();
}

bool PageBridge::beginMove(int x, int y) {
    if (!window_.page_is_app_origin()) {
        return true;  // nothing to follow
    }
    return window_.begin_move(QPoint(x, y));
}

void PageBridge::moveTo(int x, int y) {
    if (window_.page_is_app_origin()) {
        window_.move_to(QPoint(x, y));
    }
}

}  // namespace vessa::qt
