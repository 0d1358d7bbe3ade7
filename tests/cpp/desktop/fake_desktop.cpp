// Test helper for the app's end-to-end tests of the dialog and shell commands: stands in for the
// desktop's file manager and file-chooser portal on the session bus and records every call.
//
//   quillmere_fake_desktop [--file-manager] [--file-chooser ANSWER_FILE] [--version N]
//
// --file-manager owns org.freedesktop.FileManager1 and accepts ShowItems, ShowFolders and
// ShowItemProperties. --file-chooser owns org.freedesktop.portal.Desktop with a FileChooser of
// version N (default 3); each OpenFile is answered from ANSWER_FILE as it reads at that moment:
// its first line the response code (0 chosen, 1 cancelled, 2 other), each further line one URI.
// Prints "ready" once the names are owned, then one JSON line per call received.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cstdio>

namespace {

// Writes one compact JSON object per line and flushes at once. Stdout to a pipe is fully buffered,
// so without the flush the test reading this process would not see a call until the buffer filled
// or the process ended.
void record(const QJsonObject& call) {
    std::printf("%s\n", QJsonDocument(call).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// Converts a D-Bus string list to a JSON array in the same order, duplicates included; an empty
// list gives [].
QJsonArray strings(const QStringList& list) {
    QJsonArray array;
    for (const auto& item : list) {
        array.append(item);
    }
    return array;
}

// Serves the object main registers at /org/freedesktop/FileManager1; introspect returns the XML Qt
// publishes for it.
class FileManager final : public QDBusVirtualObject {
  public:
    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.FileManager1\">"
            "<method name=\"ShowFolders\"><arg type=\"as\" name=\"URIs\" direction=\"in\"/>"
            "<arg type=\"s\" name=\"StartupId\" direction=\"in\"/></method>"
            "<method name=\"ShowItems\"><arg type=\"as\" name=\"URIs\" direction=\"in\"/>"
            "<arg type=\"s\" name=\"StartupId\" direction=\"in\"/></method>"
            "<method name=\"ShowItemProperties\"><arg type=\"as\" name=\"URIs\" direction=\"in\"/>"
            "<arg type=\"s\" name=\"StartupId\" direction=\"in\"/></method></interface>");
    }

    // Accepts any member of the FileManager1 interface as long as it has exactly two arguments,
    // not only the three introspected ones; the member name goes into the record as "call".
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.FileManager1")) {
            // Returning false reports the message as unhandled and leaves Qt to answer it, for
            // example introspection or Properties calls.
            return false;
        }
        const auto args = message.arguments();
        if (args.size() != 2) {
            // A call with the wrong argument count gets an InvalidArgs error and is not recorded.
            connection.send(message.createErrorReply(QDBusError::InvalidArgs, "two arguments"));
            return true;
        }
        record({{"call", message.member()},
                {"uris", strings(args[0].toStringList())},
                {"startupId", args[1].toString()}});
        // The empty reply completes the method call so the caller's pending call returns.
        connection.send(message.createReply());
        return true;
    }
};

// Serves the portal object and, because main registers it with SubPath, also every request object
// beneath /org/freedesktop/portal/desktop, which is how Close calls on request paths reach it.
class FileChooser final : public QDBusVirtualObject {
  public:
    // answers_ is a file path that is read again on each OpenFile, so a test can change the answer
    // between calls; an empty path fails to open and makes every answer code 2.
    FileChooser(QString answers, uint version) : answers_(std::move(answers)), version_(version) {}

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.portal.FileChooser\">"
            "<method name=\"OpenFile\"><arg type=\"s\" name=\"parent_window\" direction=\"in\"/>"
            "<arg type=\"s\" name=\"title\" direction=\"in\"/>"
            "<arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>"
            "<arg type=\"o\" name=\"handle\" direction=\"out\"/></method>"
            "<property name=\"version\" type=\"u\" access=\"read\"/></interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const auto args = message.arguments();
        // Answers only Properties.Get for the FileChooser interface's version property; GetAll and
        // any other property fall through to return false.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") &&
            message.member() == QLatin1String("Get") && args.size() == 2 &&
            args[0].toString() == QLatin1String("org.freedesktop.portal.FileChooser") &&
            args[1].toString() == QLatin1String("version")) {
            // Wrapping the value in QDBusVariant sends it as a variant holding a u, the type
            // Properties.Get returns.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(version_))));
            return true;
        }
        if (message.interface() == QLatin1String("org.freedesktop.portal.FileChooser") &&
            message.member() == QLatin1String("OpenFile") && args.size() == 3) {
            open_file(message, connection);
            return true;
        }
        if (message.interface() == QLatin1String("org.freedesktop.portal.Request") &&
            message.member() == QLatin1String("Close")) {
            // The recorded path is the request path an earlier OpenFile reply handed out, letting
            // a test check which request was closed.
            record({{"call", "Close"}, {"path", message.path()}});
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

  private:
    // Records the call, replies with the request's object path, then reads the answer file and
    // emits Response on that path; the reply goes out before the signal so the caller already
    // knows which path to watch.
    void open_file(const QDBusMessage& message, const QDBusConnection& connection) {
        const auto args = message.arguments();
        // The a{sv} options become a map of variants; nested structures such as filters stay as
        // QDBusArgument inside it.
        const QVariantMap options = qdbus_cast<QVariantMap>(args[2]);
        QJsonObject recorded;
        for (auto it = options.begin(); it != options.end(); ++it) {
            if (it.key() == QLatin1String("filters")) {
                // filters is a nested structure that QJsonValue::fromVariant cannot turn into
                // JSON, so it is walked by hand.
                recorded.insert(it.key(), filters(it.value().value<QDBusArgument>()));
            } else {
                recorded.insert(it.key(), QJsonValue::fromVariant(it.value()));
            }
        }
        record({{"call", "OpenFile"},
                {"parentWindow", args[0].toString()},
                {"title", args[1].toString()},
                {"options", recorded}});

        // The request's path as the portal documents it: the caller's unique name and its token.
        QString sender = message.service().mid(1);
        // For a sender ":1.42", mid(1) gives "1.42" and the replace gives "1_42", so with
        // handle_token "t7" the path is /org/freedesktop/portal/desktop/request/1_42/t7.
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender +
                             QLatin1Char('/') +
                             options.value(QStringLiteral("handle_token")).toString();
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));

        // Code 2 stays when the answer file cannot be opened.
        uint code = 2;
        QStringList uris;
        QFile file(answers_);
        if (file.open(QIODevice::ReadOnly)) {
            QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            // The first line, trimmed, is the response code; each further non-empty line is one
            // URI taken verbatim, so a trailing newline adds no empty URI.
            code = lines.value(0).trimmed().toUInt();
            for (int i = 1; i < lines.size(); ++i) {
                if (!lines[i].isEmpty()) {
                    uris.append(lines[i]);
                }
            }
        }
        QVariantMap results;
        // Only code 0 puts "uris" into results; every other code sends an empty map.
        if (code == 0) {
            results.insert(QStringLiteral("uris"), uris);
        }
        auto response = QDBusMessage::createSignal(
            path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        // Marshalled as u then a{sv}, the argument types of Request.Response.
        response << code << results;
        connection.send(response);
    }

    // a(sa(us)) as [[name, [[kind, pattern], …]], …].
    static QJsonArray filters(const QDBusArgument& in) {
        // Example: one filter "PDF" with the rule (0, "*.pdf") comes out as
        // [["PDF",[[0,"*.pdf"]]]].
        QJsonArray list;
        // Each begin must be closed by its matching end in order; the inner atEnd loop stops at
        // the end of the current rule array, not at the end of the whole argument.
        in.beginArray();
        while (!in.atEnd()) {
            QString name;
            QJsonArray rules;
            in.beginStructure();
            in >> name;
            in.beginArray();
            while (!in.atEnd()) {
                uint kind = 0;
                QString pattern;
                in.beginStructure();
                in >> kind >> pattern;
                in.endStructure();
                rules.append(QJsonArray{static_cast<int>(kind), pattern});
            }
            in.endArray();
            in.endStructure();
            list.append(QJsonArray{name, rules});
        }
        in.endArray();
        return list;
    }

    // Path of the answer file, read afresh on each OpenFile.
    QString answers_;
    // The value returned for the FileChooser version property.
    uint version_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const bool file_manager = args.contains(QStringLiteral("--file-manager"));
    const qsizetype chooser_at = args.indexOf(QStringLiteral("--file-chooser"));
    const qsizetype version_at = args.indexOf(QStringLiteral("--version"));
    // Rejects a run that asks for neither service, and a --file-chooser or --version given as the
    // last argument with no value after it.
    if ((!file_manager && chooser_at < 0) || chooser_at == args.size() - 1 ||
        version_at == args.size() - 1) {
        std::fprintf(stderr,
                     "usage: quillmere_fake_desktop [--file-manager] [--file-chooser ANSWER_FILE] "
                     "[--version N]\n");
        return 2;
    }
    auto bus = QDBusConnection::sessionBus();
    FileManager manager;
    FileChooser chooser(chooser_at < 0 ? QString() : args[chooser_at + 1],
                        version_at < 0 ? 3u : args[version_at + 1].toUInt());
    // The object is registered before the bus name is taken, so a client reacting to the name
    // appearing already finds the object there.
    if (file_manager &&
        (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager) ||
         !bus.registerService(QStringLiteral("org.freedesktop.FileManager1")))) {
        std::fprintf(stderr, "cannot register the file manager: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    // SubPath routes calls on any path below /org/freedesktop/portal/desktop, including the
    // request paths built in open_file, to the same chooser.
    if (chooser_at >= 0 &&
        (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &chooser,
                                    QDBusConnection::SubPath) ||
         !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")))) {
        std::fprintf(stderr, "cannot register the portal: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    // "ready" is printed only after every requested name is owned, so a test waiting for it can
    // make calls at once.
    std::printf("ready\n");
    std::fflush(stdout);
    // manager and chooser live on main's stack for as long as the event loop runs.
    return QCoreApplication::exec();
}
