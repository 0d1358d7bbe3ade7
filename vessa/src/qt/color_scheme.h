#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <functional>
#include <optional>

class QTimer;
class QWebEnginePage;

namespace vessa::qt {

// The light/dark preference of the desktop, followed live: the freedesktop portal's
// SettingChanged signal for "org.freedesktop.appearance" "color-scheme".
class ColorSchemeWatcher final : public QObject {
    Q_OBJECT

  public:
    // `changed` gets true for dark, false for light, nothing for "no preference".
    ColorSchemeWatcher(std::function<void(std::optional<bool>)> changed, QObject* parent);

    // Listens on the session bus; false when there is none.
    bool start();

  private slots:
    void setting_changed(const QString& group, const QString& key, const QDBusVariant& value);

  private:
    std::function<void(std::optional<bool>)> changed_;
};

// The preference as the portal states it (a uint32, possibly wrapped in variants): 1 dark,
// 2 light, anything else none.
std::optional<bool> color_scheme_preference(const QVariant& value);

// Switches the prefers-color-scheme media feature of one page without reloading it.
//
// WORKAROUND: Qt 6.4's web engine never follows the desktop's colour scheme and offers no API
// to change it on a running page; the developer tools protocol does (Emulation.setEmulatedMedia).
// The page gets a hidden developer-tools page, created on the first change only (it costs a
// renderer process), whose frontend sends the command. Can go once the engine follows the
// platform's colour scheme by itself (Qt 6.5's QStyleHints::colorScheme).
class ColorSchemeEmulator final : public QObject {
    Q_OBJECT

  public:
    explicit ColorSchemeEmulator(QWebEnginePage* page);
    ~ColorSchemeEmulator() override;

    void apply(bool dark);

  private:
    void send();
    // Checks on the page that the scheme took and sends it again while it has not: the frontend
    // may still reset the emulation while it sets itself up.
    void confirm();

    QPointer<QWebEnginePage> page_;
    QWebEnginePage* tools_ = nullptr;
    QTimer* check_ = nullptr;
    bool tools_ready_ = false;
    bool dark_ = false;
    int checks_left_ = 0;
    int confirmed_ = 0;
    int next_id_ = 1000000;  // clear of the frontend's own message ids
};

}  // namespace vessa::qt
