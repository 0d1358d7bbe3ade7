// Test helper for the app's end-to-end palette test: answers the freedesktop appearance setting
// on the session bus the way a desktop portal does.
//
//   quillmere_fake_portal <color-scheme>     0 no preference, 1 dark, 2 light
//
// Prints "ready" once it owns org.freedesktop.portal.Desktop.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <cstdio>

namespace {

class SettingsPortal final : public QDBusVirtualObject {
  public:
    explicit SettingsPortal(uint scheme) : scheme_(scheme) {}

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.portal.Settings\">"
            "<method name=\"Read\"><arg type=\"s\" name=\"namespace\" direction=\"in\"/>"
            "<arg type=\"s\" name=\"key\" direction=\"in\"/>"
            "<arg type=\"v\" name=\"value\" direction=\"out\"/></method></interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.portal.Settings") ||
            message.member() != QLatin1String("Read")) {
            return false;
        }
        const auto args = message.arguments();
        if (args.size() != 2 || args[0].toString() != QLatin1String("org.freedesktop.appearance") ||
            args[1].toString() != QLatin1String("color-scheme")) {
            connection.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                         QStringLiteral("Requested setting not found")));
            return true;
        }
        // Like the portal: the value arrives as a variant inside the variant.
        const QVariant inner = QVariant::fromValue(QDBusVariant(QVariant(scheme_)));
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
        return true;
    }

  private:
    uint scheme_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillmere_fake_portal <color-scheme>\n");
        return 2;
    }
    SettingsPortal portal(QString::fromLocal8Bit(argv[1]).toUInt());
    auto bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "cannot register the portal: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
