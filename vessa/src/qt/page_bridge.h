#pragma once

#include <QObject>
#include <QString>
#include <string>

#include "shell/page_link.h"

namespace vessa::qt {

class ShellWindow;

// The Qt transport of a window's page: the object the page reaches through the web channel as
// `vessa`. It carries command calls in and replies and events out; every call is checked and
// answered by the application.
class PageBridge final : public QObject, public shell::PageLink {
    Q_OBJECT

  public:
    explicit PageBridge(ShellWindow& window);

    const std::string& label() const override;

    // A command call of the page: `id` matches the reply, `args_json` is the argument object.
    Q_INVOKABLE void call(const QString& id, const QString& command, const QString& args_json);
    // A new document has connected: forget the listeners of the previous one.
    Q_INVOKABLE void reset();
    // A press on a drag region at screen point (x, y): starts a window-manager move. Returns
    // false when the platform cannot, and the page then reports pointer moves with `moveTo`.
    Q_INVOKABLE bool beginMove(int x, int y);
    Q_INVOKABLE void moveTo(int x, int y);
    // A press on the edge or corner `edges` (1 left, 2 top, 4 right, 8 bottom, or-ed) of a
    // frameless window at screen point (x, y): starts a window-manager resize. Returns false
    // when the platform cannot, and the page then reports pointer moves with `resizeTo`.
    Q_INVOKABLE bool beginResize(int edges, int x, int y);
    Q_INVOKABLE void resizeTo(int x, int y);

  signals:
    void reply(const QString& id, bool ok, const QString& json);
    void emitted(const QString& event, const QString& payload_json);

  protected:
    void send_event_impl(const std::string& event, const std::string& payload_json) override;

  private:
    ShellWindow& window_;
};

}  // namespace vessa::qt
