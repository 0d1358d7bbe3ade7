#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <string>

namespace vessa::qt {

class ShellWindow;

// The object a window's page reaches through the web channel as `vessa`. It carries command calls
// in and replies and events out; every call is checked and answered by the application.
class PageBridge final : public QObject {
    Q_OBJECT

  public:
    explicit PageBridge(ShellWindow& window);

    // Registers listener `id` of the current document for `event`.
    void add_listener(double id, const std::string& event);
    void remove_listener(double id);
    // Sends `event` to the page when it has a listener for it; true when it had one.
    bool deliver(const std::string& event, const QString& payload_json);

    // A command call of the page: `id` matches the reply, `args_json` is the argument object.
    Q_INVOKABLE void call(const QString& id, const QString& command, const QString& args_json);
    // A new document has connected: forget the listeners of the previous one.
    Q_INVOKABLE void reset();
    // A press on a drag region at screen point (x, y): starts a window-manager move. Returns
    // false when the platform cannot, and the page then reports pointer moves with `moveTo`.
    Q_INVOKABLE bool beginMove(int x, int y);
    Q_INVOKABLE void moveTo(int x, int y);

  signals:
    void reply(const QString& id, bool ok, const QString& json);
    void emitted(const QString& event, const QString& payload_json);

  private:
    ShellWindow& window_;
    std::map<double, std::string> listeners_;
};

}  // namespace vessa::qt
