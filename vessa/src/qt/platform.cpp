#include "qt/platform.h"

#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "vessa/display.h"

namespace vessa::qt {
namespace {

bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

std::optional<std::string> missing_display() {
    return vessa::missing_display();
}

bool compositor_running() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) {
        return false;
    }
    xcb_connection_t* connection = x11->connection();
    const char* name = "_NET_WM_CM_S0";
    auto atom_cookie =
        xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, atom_cookie, nullptr), &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        return false;
    }
    auto owner_cookie = xcb_get_selection_owner(connection, atom->atom);
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, owner_cookie, nullptr), &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

std::optional<bool> desktop_prefers_dark() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                  QStringLiteral("/org/freedesktop/portal/desktop"),
                                                  QStringLiteral("org.freedesktop.portal.Settings"),
                                                  QStringLiteral("Read"));
    message << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // Short: the answer only picks the first palette, and start-up must not hang on it.
    const QDBusMessage answer = bus.call(message, QDBus::Block, 300);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
        return std::nullopt;
    }
    // Read wraps the value twice: variant(variant(uint32)).
    QVariant value = answer.arguments().constFirst();
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>(); ++depth) {
        value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok || scheme == 0) {
        return std::nullopt;
    }
    return scheme == 1;
}

bool gpu_render_node_present() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        if (entry.path().filename().string().starts_with("renderD")) {
            return true;
        }
    }
    return false;
}

namespace {

QtMessageHandler before_software_filter = nullptr;

// WORKAROUND: Qt 6.4's web engine asks for an OpenGL context even when told to draw in
// software, and reports the expected refusal. Those two notices are dropped; every other
// message goes on as before.
void drop_software_rendering_notices(QtMsgType type, const QMessageLogContext& where,
                                     const QString& text) {
    if (type == QtWarningMsg &&
        (text.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL context")) ||
         text.startsWith(QLatin1String("No suitable graphics backend found")))) {
        return;
    }
    if (before_software_filter != nullptr) {
        before_software_filter(type, where, text);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, where, text)));
    }
}

}  // namespace

void use_software_rendering() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    before_software_filter = qInstallMessageHandler(drop_software_rendering_notices);
    // Without this the X11 platform plugin still loads OpenGL (and with it the software
    // rasteriser) to probe for GLX. An explicit choice in the environment stands.
    if (!env_set("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    }
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --disable-gpu";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
}

}  // namespace vessa::qt
