// Test helper for the app's end-to-end tray tests: a StatusNotifierWatcher and host on the
// session bus, as a desktop's notification area provides them, that also drives the registered
// items the way a desktop does. Commands arrive on standard input, one JSON object a line, and
// each gets one JSON answer line on standard output carrying the same "seq":
//
//   {"seq": 1, "cmd": "items"}     → {"seq": 1, "items": ["org.kde.StatusNotifierItem-…"]}
//   {"seq": 2, "cmd": "item"}      → the first item's id, title, tooltip, status, icon sizes,
//                                    menu path and ItemIsMenu
//   {"seq": 3, "cmd": "layout"}    → {"seq": 3, "layout": {id, properties, children}}
//   {"seq": 4, "cmd": "activate"}  → the item's Activate(0, 0)
//   {"seq": 5, "cmd": "click", "id": 7}  → com.canonical.dbusmenu Event(7, "clicked", …)
//
// Failures answer {"seq": n, "error": "…"}. Prints {"event": "ready"} once it owns the watcher's
// name, {"event": "registered", "service": "…"} for every item that registers and
// {"event": "menu-changed", "signal": "LayoutUpdated" | "ItemsPropertiesUpdated"} whenever a menu
// tells its readers that it changed.
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// The bus name this program takes and the interfaces it serves or calls: the watcher, the items it
// drives, their menus and the standard property interface.
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItem = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenu = QStringLiteral("com.canonical.dbusmenu");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Writes one compact JSON line and flushes at once, since standard output to a pipe is
// block-buffered and the test reads each line as it arrives.
void print(const QJsonObject& object) {
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// Serves the watcher's methods and properties at /StatusNotifierWatcher. items holds the
// registered services in order of first registration, without repeats; the driver works on the
// first.
class Watcher final : public QDBusVirtualObject {
  public:
    QStringList items;

    // handleMessage only sends replies; the signals listed here are not emitted by this class.
    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg type=\"s\" "
            "direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg type=\"s\" "
            "direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierHostRegistered\"/>"
            "</interface>");
    }

    // Returning false leaves a message this object does not handle to the bus library.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        if (message.interface() == kProperties &&
            (member == QLatin1String("Get") || member == QLatin1String("GetAll"))) {
            // The host is always reported as registered, so an item sees a notification area
            // present.
            QVariantMap all{
                {QStringLiteral("RegisteredStatusNotifierItems"), items},
                {QStringLiteral("IsStatusNotifierHostRegistered"), true},
                {QStringLiteral("ProtocolVersion"), 0},
            };
            if (member == QLatin1String("GetAll")) {
                // GetAll answers the whole map, marshalled as a{sv}.
                connection.send(message.createReply(QVariant::fromValue(all)));
                return true;
            }
            // Get carries the interface in argument 0 and the property name in argument 1.
            const QString name = message.arguments().value(1).toString();
            if (!all.contains(name)) {
                connection.send(message.createErrorReply(QDBusError::UnknownProperty, name));
                return true;
            }
            // Wrapped in QDBusVariant so the reply's type is a variant, as Properties.Get answers.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(all[name]))));
            return true;
        }
        if (message.interface() != kWatcher) {
            return false;
        }
        if (member == QLatin1String("RegisterStatusNotifierItem")) {
            QString service = message.arguments().value(0).toString();
            // An item may give its object path instead of its bus name.
            if (service.startsWith(QLatin1Char('/'))) {
                service = message.service();
            }
            // A repeated registration is stored once, yet still answered and reported as an event.
            if (!items.contains(service)) {
                items << service;
            }
            connection.send(message.createReply());
            print({{"event", "registered"}, {"service", service}});
            return true;
        }
        if (member == QLatin1String("RegisterStatusNotifierHost")) {
            connection.send(message.createReply());
            return true;
        }
        return false;
    }
};

// Unwraps nested variants by recursion; marshalled structures such as pixmaps cannot become JSON
// and show up as "<complex>".
QJsonValue to_json(const QVariant& value) {
    if (value.canConvert<QDBusVariant>()) {
        return to_json(value.value<QDBusVariant>().variant());
    }
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        return QStringLiteral("<complex>");
    }
    return QJsonValue::fromVariant(value);
}

// Reads a dbusmenu layout (ia{sv}av): the id, the property map, then the children, each a variant
// holding another layout, read by recursion. The begin and end calls must pair in the order of
// that signature or the reads go astray.
QJsonObject read_layout(const QDBusArgument& arg) {
    int id = 0;
    QVariantMap properties;
    QJsonArray children;
    arg.beginStructure();
    arg >> id >> properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        children.append(read_layout(child.variant().value<QDBusArgument>()));
    }
    arg.endArray();
    arg.endStructure();
    QJsonObject props;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        props.insert(it.key(), to_json(it.value()));
    }
    return {{"id", id}, {"properties", props}, {"children", children}};
}

// Reports the menus' change signals, which a desktop needs to show the current entries.
class MenuSignals final : public QObject {
    Q_OBJECT

  public slots:
    void changed(const QDBusMessage& message) {
        print({{"event", "menu-changed"}, {"signal", message.member()}});
    }
};

// Handles one request at a time with blocking calls of at most 5000 ms, so no further input is
// read while an item answers. Every command but items needs a registered item and acts on the
// first one.
class Driver {
  public:
    Driver(QDBusConnection bus, Watcher& watcher) : bus_(bus), watcher_(watcher) {}

    QJsonObject run(const QJsonObject& request) {
        const QString cmd = request.value("cmd").toString();
        if (cmd == QLatin1String("items")) {
            return {{"items", QJsonArray::fromStringList(watcher_.items)}};
        }
        if (watcher_.items.isEmpty()) {
            return {{"error", "no item has registered"}};
        }
        const QString service = watcher_.items.constFirst();
        if (cmd == QLatin1String("item")) {
            return item(service);
        }
        if (cmd == QLatin1String("activate")) {
            return call(service, QStringLiteral("/StatusNotifierItem"), kItem,
                        QStringLiteral("Activate"), {0, 0});
        }
        // Empty when the item has no Menu property or the call fails, because property then
        // returns an invalid value.
        const QString menu = menu_path(service);
        if (menu.isEmpty()) {
            return {{"error", "the item has no menu"}};
        }
        if (cmd == QLatin1String("layout")) {
            auto message =
                QDBusMessage::createMethodCall(service, menu, kMenu, QStringLiteral("GetLayout"));
            // Parent 0, depth -1 and no property names ask for the whole tree from the root with
            // all properties. The reply carries the revision first and the layout second, hence
            // argument 1.
            message << 0 << -1 << QStringList();
            const QDBusMessage reply = bus_.call(message, QDBus::Block, 5000);
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
                return {{"error", reply.errorMessage()}};
            }
            return {{"layout", read_layout(reply.arguments().at(1).value<QDBusArgument>())}};
        }
        if (cmd == QLatin1String("click")) {
            // Arguments: the entry id, the event name, a variant of data and a timestamp; 0u makes
            // the last one unsigned so it goes out as a uint32.
            return call(service, menu, kMenu, QStringLiteral("Event"),
                        {request.value("id").toInt(), QStringLiteral("clicked"),
                         QVariant::fromValue(QDBusVariant(0)), 0u});
        }
        return {{"error", "unknown command " + cmd}};
    }

  private:
    // Reports only success or the error text; any reply payload is dropped.
    QJsonObject call(const QString& service, const QString& path, const QString& interface,
                     const QString& method, const QVariantList& args) {
        auto message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(args);
        const QDBusMessage reply = bus_.call(message, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return {{"error", reply.errorMessage()}};
        }
        return {{"ok", true}};
    }

    // Reads one property of the item's interface on /StatusNotifierItem; any failure gives an
    // invalid QVariant, so callers see empty text, false or an empty path.
    QVariant property(const QString& service, const QString& name) {
        auto message = QDBusMessage::createMethodCall(
            service, QStringLiteral("/StatusNotifierItem"), kProperties, QStringLiteral("Get"));
        message << kItem << name;
        const QDBusMessage reply = bus_.call(message, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return {};
        }
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    QString menu_path(const QString& service) {
        return property(service, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    }

    QJsonObject item(const QString& service) {
        QJsonObject out{{"service", service},
                        {"id", property(service, QStringLiteral("Id")).toString()},
                        {"title", property(service, QStringLiteral("Title")).toString()},
                        {"status", property(service, QStringLiteral("Status")).toString()},
                        {"menu", menu_path(service)},
                        {"itemIsMenu", property(service, QStringLiteral("ItemIsMenu")).toBool()}};
        // ToolTip: (icon name, icon pixmaps a(iiay), title, description).
        const auto tooltip = property(service, QStringLiteral("ToolTip")).value<QDBusArgument>();
        // The pixmap array has to be stepped through to reach the title that follows it; only the
        // title is reported.
        if (tooltip.currentType() == QDBusArgument::StructureType) {
            QString icon_name;
            QString title;
            QString description;
            tooltip.beginStructure();
            tooltip >> icon_name;
            tooltip.beginArray();
            while (!tooltip.atEnd()) {
                int w = 0;
                int h = 0;
                QByteArray bytes;
                tooltip.beginStructure();
                tooltip >> w >> h >> bytes;
                tooltip.endStructure();
            }
            tooltip.endArray();
            tooltip >> title >> description;
            tooltip.endStructure();
            out.insert("tooltip", title);
        }
        // IconPixmap: a(iiay), one entry per size.
        QJsonArray sizes;
        const auto pixmaps = property(service, QStringLiteral("IconPixmap")).value<QDBusArgument>();
        if (pixmaps.currentType() == QDBusArgument::ArrayType) {
            pixmaps.beginArray();
            while (!pixmaps.atEnd()) {
                int w = 0;
                int h = 0;
                QByteArray bytes;
                pixmaps.beginStructure();
                pixmaps >> w >> h >> bytes;
                pixmaps.endStructure();
                // A size counts only when its bytes fill w×h pixels of 4 bytes each, e.g. 22×22
                // needs 1936 bytes; other entries are skipped.
                if (bytes.size() == w * h * 4) {
                    sizes.append(QStringLiteral("%1x%2").arg(w).arg(h));
                }
            }
            pixmaps.endArray();
        }
        out.insert("iconSizes", sizes);
        return out;
    }

    QDBusConnection bus_;
    Watcher& watcher_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto bus = QDBusConnection::sessionBus();
    Watcher watcher;
    // The object is registered before the name is requested, so a call that arrives as soon as the
    // name is owned finds it. If either cannot be had on the session bus, the program exits with
    // 1.
    if (!bus.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &watcher) ||
        !bus.registerService(kWatcher)) {
        std::fprintf(stderr, "cannot register the watcher: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    Driver driver(bus, watcher);
    MenuSignals menu_signals;
    // Empty service and path match these menu signals from any sender and any object.
    for (const char* name : {"LayoutUpdated", "ItemsPropertiesUpdated"}) {
        bus.connect(QString(), QString(), kMenu, QString::fromLatin1(name), &menu_signals,
                    SLOT(changed(QDBusMessage)));
    }
    // Printed only after the watcher owns its name, so a test can wait for this line before
    // starting the app.
    print({{"event", "ready"}});

    // Watching standard input from the event loop keeps D-Bus calls and signals served between
    // commands.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        // A read of 0 means the test closed standard input; that or an error ends the loop.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        // A read may hold part of a line or several lines; pending keeps the unfinished tail for
        // the next read.
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const auto line = QByteArray::fromStdString(pending.substr(0, end));
            pending.erase(0, end + 1);
            // A line that is not a JSON object gives an empty request, which run answers with an
            // error.
            const QJsonObject request = QJsonDocument::fromJson(line).object();
            QJsonObject answer = driver.run(request);
            // The answer takes the request's seq so the test can pair it with its command.
            answer.insert("seq", request.value("seq"));
            print(answer);
        }
    });
    return QCoreApplication::exec();
}

#include "tray_host.moc"
