/*
 * Follows the desktop's light/dark setting and pushes it into a running web page.
 * ColorSchemeWatcher subscribes to the portal's SettingChanged signal on the session bus and hands
 * each color-scheme value, decoded by color_scheme_preference, to its callback.
 * ColorSchemeEmulator attaches a hidden developer-tools page to its page on the first apply, sends
 * Emulation.setEmulatedMedia through that frontend once it has loaded, then polls the page on a
 * timer and resends until the media query agrees.
 */
#include "qt/color_scheme.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <utility>

namespace vessa::qt {
namespace {

// After a change the page is checked this often, at most kChecks times, until it has shown the
// new scheme kConfirmations times in a row.
constexpr int kCheckInterval = 250;
constexpr int kChecks = 40;
constexpr int kConfirmations = 3;

}  // namespace

// Unwraps at most three QDBusVariant layers, then reads a uint: variant(variant(1)) gives true, 2
// gives false, and 0, any other number or a non-number gives nothing.
std::optional<bool> color_scheme_preference(const QVariant& value) {
    QVariant inner = value;
    for (int depth = 0; depth < 3 && inner.canConvert<QDBusVariant>(); ++depth) {
        inner = inner.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const uint scheme = inner.toUInt(&ok);
    if (!ok || (scheme != 1 && scheme != 2)) {
        return std::nullopt;
    }
    return scheme == 1;
}

ColorSchemeWatcher::ColorSchemeWatcher(std::function<void(std::optional<bool>)> changed,
                                       QObject* parent)
    : QObject(parent), changed_(std::move(changed)) {}

bool ColorSchemeWatcher::start() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    // Any sender: the portal's service may start (or restart) after this program.
    return bus.connect(QString(), QStringLiteral("/org/freedesktop/portal/desktop"),
                       QStringLiteral("org.freedesktop.portal.Settings"),
                       QStringLiteral("SettingChanged"), this,
                       SLOT(setting_changed(QString, QString, QDBusVariant)));
}

// Other portal settings arrive here too and are ignored; a "no preference" value reaches the
// callback as nothing.
void ColorSchemeWatcher::setting_changed(const QString& group, const QString& key,
                                         const QDBusVariant& value) {
    if (group == QLatin1String("org.freedesktop.appearance") &&
        key == QLatin1String("color-scheme") && changed_) {
        changed_(color_scheme_preference(value.variant()));
    }
}

// Parented to the page, so it is deleted with it; page_ is a guarded pointer that turns null if
// the page goes first.
ColorSchemeEmulator::ColorSchemeEmulator(QWebEnginePage* page) : QObject(page), page_(page) {}

// The developer-tools page has no parent, so it is deleted here, after the page that refers to it
// is detached from it.
ColorSchemeEmulator::~ColorSchemeEmulator() {
    if (page_ && tools_ != nullptr) {
        page_->setDevToolsPage(nullptr);
    }
    delete tools_;
}

// Records the scheme and restarts the check budget before anything else, so a frontend that
// finishes loading later sends the latest value; calls made while it still loads only update
// dark_.
void ColorSchemeEmulator::apply(bool dark) {
    dark_ = dark;
    checks_left_ = kChecks;
    confirmed_ = 0;
    if (!page_) {
        return;
    }
    if (tools_ == nullptr) {
        tools_ = new QWebEnginePage(page_->profile());
        check_ = new QTimer(this);
        check_->setInterval(kCheckInterval);
        connect(check_, &QTimer::timeout, this, &ColorSchemeEmulator::confirm);
        // Runs on every load of the frontend; a failed load leaves tools_ready_ false, and later
        // apply calls then send nothing.
        connect(tools_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            tools_ready_ = ok;
            if (ok) {
                send();
                check_->start();
            }
        });
        page_->setDevToolsPage(tools_);
        return;  // sent once the frontend has loaded
    }
    if (tools_ready_) {
        send();
        check_->start();
    }
}

// Each tick spends one check: 40 checks at 250 ms end the polling after about 10 s, or on the
// first tick after the third confirmation, since answers arrive asynchronously.
void ColorSchemeEmulator::confirm() {
    if (!page_ || checks_left_-- <= 0 || confirmed_ >= kConfirmations) {
        check_->stop();
        return;
    }
    page_->runJavaScript(
        QStringLiteral("matchMedia('(prefers-color-scheme: dark)').matches"),
        [self = QPointer<ColorSchemeEmulator>(this), dark = dark_](const QVariant& result) {
            // The answer is dropped when the emulator is gone or when apply has switched the
            // scheme since this query.
            if (!self || dark != self->dark_) {
                return;
            }
            if (result.toBool() == dark) {
                ++self->confirmed_;
            } else {
                self->confirmed_ = 0;
                self->send();
            }
        });
}

void ColorSchemeEmulator::send() {
    const QJsonObject feature{
        {QStringLiteral("name"), QStringLiteral("prefers-color-scheme")},
        {QStringLiteral("value"), dark_ ? QStringLiteral("dark") : QStringLiteral("light")}};
    const QJsonObject message{
        {QStringLiteral("id"), next_id_++},
        {QStringLiteral("method"), QStringLiteral("Emulation.setEmulatedMedia")},
        {QStringLiteral("params"), QJsonObject{{QStringLiteral("features"), QJsonArray{feature}}}}};
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    // The text goes in as a JSON string literal of itself.
    const QString literal =
        QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    // Wrapping the message in a JSON array and taking element 0 leaves the frontend with the exact
    // message text, its quotes and backslashes escaped by the JSON encoder.
    tools_->runJavaScript(QStringLiteral("InspectorFrontendHost.sendMessageToBackend(") + literal +
                          QStringLiteral("[0]);"));
}

}  // namespace vessa::qt
