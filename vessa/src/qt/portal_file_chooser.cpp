/*
 * Shows the desktop portal's file chooser over the session bus and waits for its answer. choose
 * checks that a portal runs and that its file chooser version suits the request. It then
 * subscribes to the Response signal on the request path it predicts from a fresh token, calls
 * OpenFile, and moves the subscription if the portal returns another path. A local event loop runs
 * until response or portal_gone records an answer and quits it; the chooser object holds the loop
 * reference, the answered flag and the chosen URIs. The filter structs and their marshalling
 * operators let the filter list travel as the portal's a(sa(us)) type.
 */
#include "qt/portal_file_chooser.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QMetaType>
#include <atomic>
#include <mutex>

namespace vessa::qt {
namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
// Calls to the portal itself answer at once; only the dialog waits for the user.
constexpr int kCallTimeoutMs = 3000;
// The version of the file chooser that added the choice of folders.
constexpr uint kFolderVersion = 3;

// The portal's filter list, a(sa(us)): named filters of (kind, pattern) rules, kind 0 being a
// glob pattern and kind 1 a MIME type.
struct FilterRule {
    uint kind = 0;
    QString pattern;
};
struct Filter {
    QString name;
    QList<FilterRule> rules;
};

}  // namespace
}  // namespace vessa::qt

// Declared at global scope so that QVariant::fromValue and the D-Bus type registration can name
// these types.
Q_DECLARE_METATYPE(vessa::qt::FilterRule)
Q_DECLARE_METATYPE(vessa::qt::Filter)

namespace vessa::qt {
namespace {

// Writes the fields inside one structure in the (us) order of the signature; the reading operator
// below must keep the same order.
QDBusArgument& operator<<(QDBusArgument& out, const FilterRule& rule) {
    out.beginStructure();
    out << rule.kind << rule.pattern;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, FilterRule& rule) {
    in.beginStructure();
    in >> rule.kind >> rule.pattern;
    in.endStructure();
    return in;
}
// A filter goes out as (sa(us)): the name, then the rule list, which is written through the
// FilterRule operator above.
QDBusArgument& operator<<(QDBusArgument& out, const Filter& filter) {
    out.beginStructure();
    out << filter.name << filter.rules;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, Filter& filter) {
    in.beginStructure();
    in >> filter.name >> filter.rules;
    in.endStructure();
    return in;
}

// Registers each struct and each list type once per process, even when several threads call this;
// it must run before the filters are marshalled into the OpenFile options, which needs these
// registrations.
void register_types() {
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<FilterRule>();
        qDBusRegisterMetaType<QList<FilterRule>>();
        qDBusRegisterMetaType<Filter>();
        qDBusRegisterMetaType<QList<Filter>>();
    });
}

// "pdf" → "*.[pP][dD][fF]": the portals' glob patterns heed letter case, file names need not.
QString any_case_pattern(const QString& extension) {
    QString pattern = QStringLiteral("*.");
    for (const QChar c : extension) {
        // Only characters whose lower and upper case differ get a bracket pair, so "mp3" becomes
        // "*.[mM][pP]3" and digits stay as they are.
        if (c.toLower() != c.toUpper()) {
            pattern += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        } else {
            pattern += c;
        }
    }
    return pattern;
}

QList<Filter> portal_filters(const std::vector<FileFilter>& filters) {
    QList<Filter> list;
    for (const auto& filter : filters) {
        Filter portal{QString::fromStdString(filter.name), {}};
        for (const auto& extension : filter.extensions) {
            // Each extension gets the pattern exactly as given, plus the any-case pattern when
            // that differs: "pdf" yields "*.pdf" and "*.[pP][dD][fF]", while "001" has no letters
            // and yields only "*.001".
            const QString exact = QStringLiteral("*.") + QString::fromStdString(extension);
            portal.rules.append(FilterRule{0, exact});
            const QString any_case = any_case_pattern(QString::fromStdString(extension));
            if (any_case != exact) {
                portal.rules.append(FilterRule{0, any_case});
            }
        }
        list.append(portal);
    }
    return list;
}

// The file chooser's version, or nothing when the portal has none.
std::optional<uint> file_chooser_version(QDBusConnection& bus) {
    auto get = QDBusMessage::createMethodCall(kPortal, kPortalPath,
                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                              QStringLiteral("Get"));
    get << kFileChooser << QStringLiteral("version");
    // A failed or timed-out call, or a reply without arguments, is taken as no usable file
    // chooser.
    const QDBusMessage answer = bus.call(get, QDBus::Block, kCallTimeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
        return std::nullopt;
    }
    QVariant value = answer.arguments().constFirst();
    // Properties.Get answers with a variant, which arrives wrapped in QDBusVariant and is
    // unwrapped before the number is read.
    if (value.canConvert<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const uint version = value.toUInt(&ok);
    return ok ? std::optional<uint>(version) : std::nullopt;
}

// A handle token unique within this process; the portal builds the request's path from it.
QString next_token() {
    // Process id plus a counter whose first value is 1, e.g. "vessa1234_1" then "vessa1234_2"; the
    // atomic keeps tokens distinct across threads.
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("vessa%1_%2")
        .arg(QCoreApplication::applicationPid())
        .arg(counter.fetch_add(1) + 1);
}

// The request path the portal will use for `token`: its documented form, which lets the reply
// be listened to before the call is made (no answer can be missed).
QString request_path(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService();
    // The bus's unique name loses its leading colon and has dots turned into underscores: ":1.42"
    // with token "vessa1234_1" gives ".../request/1_42/vessa1234_1".
    sender.remove(0, sender.startsWith(QLatin1Char(':')) ? 1 : 0);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

}  // namespace

std::optional<QStringList> PortalFileChooser::choose(const Request& request) {
    auto bus = QDBusConnection::sessionBus();
    // Each early return below yields nothing, which tells callers to use another dialog; an empty
    // list would instead mean the user cancelled.
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return std::nullopt;
    }
    const auto owned = bus.interface()->isServiceRegistered(kPortal);
    if (!owned.isValid() || !owned.value()) {
        return std::nullopt;
    }
    const auto version = file_chooser_version(bus);
    // Folder selection needs at least version 3, so a directory request on an older portal also
    // returns nothing.
    if (!version || (request.directory && *version < kFolderVersion)) {
        return std::nullopt;
    }
    register_types();

    QEventLoop loop;
    // The chooser lives on this stack frame and keeps a reference to the loop; every connection to
    // it made here is undone before the function returns.
    PortalFileChooser chooser(loop);
    const auto connect_to = [&](const QString& path) {
        return bus.connect(kPortal, path, kRequest, QStringLiteral("Response"), &chooser,
                           SLOT(response(uint, QVariantMap)));
    };
    const QString token = next_token();
    QString handle = request_path(bus, token);
    // Subscribed before OpenFile is sent, so a Response emitted right after the call cannot go
    // unheard.
    connect_to(handle);

    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), false);
    options.insert(QStringLiteral("multiple"), request.multiple);
    if (request.directory) {
        options.insert(QStringLiteral("directory"), true);
    }
    if (!request.start_folder.isEmpty()) {
        // A byte string with its terminating NUL, as the portal takes paths.
        QByteArray folder = QFile::encodeName(request.start_folder);
        folder.append('\0');
        options.insert(QStringLiteral("current_folder"), folder);
    }
    if (!request.filters.empty()) {
        options.insert(QStringLiteral("filters"),
                       QVariant::fromValue(portal_filters(request.filters)));
    }
    auto open = QDBusMessage::createMethodCall(kPortal, kPortalPath, kFileChooser,
                                               QStringLiteral("OpenFile"));
    // Arguments in the order OpenFile takes them: the parent window handle (empty), the title,
    // then the options.
    open << QString() << request.title << options;  // no parent window
    const QDBusMessage answer = bus.call(open, QDBus::Block, kCallTimeoutMs);
    // On failure the subscription made above is undone before returning nothing.
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
        bus.disconnect(kPortal, handle, kRequest, QStringLiteral("Response"), &chooser,
                       SLOT(response(uint, QVariantMap)));
        return std::nullopt;
    }
    // Older portals choose the path themselves.
    const QString given = answer.arguments().constFirst().value<QDBusObjectPath>().path();
    // When the portal reports a different request path, the subscription moves there; an empty
    // path keeps the predicted one.
    if (!given.isEmpty() && given != handle) {
        bus.disconnect(kPortal, handle, kRequest, QStringLiteral("Response"), &chooser,
                       SLOT(response(uint, QVariantMap)));
        handle = given;
        connect_to(handle);
    }

    // Watches for the portal leaving the bus, which would otherwise leave the loop waiting for a
    // Response that never comes.
    QDBusServiceWatcher watcher(kPortal, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &chooser,
                     &PortalFileChooser::portal_gone);
    // The loop runs only if no answer has been recorded yet.
    if (!chooser.answered_) {
        loop.exec();
    }
    bus.disconnect(kPortal, handle, kRequest, QStringLiteral("Response"), &chooser,
                   SLOT(response(uint, QVariantMap)));
    // If the loop ended without an answer, the open request is closed; NoBlock sends the call
    // without waiting for a reply.
    if (!chooser.answered_) {
        // The event loop is ending: take the dialog away too.
        bus.call(QDBusMessage::createMethodCall(kPortal, handle, kRequest, QStringLiteral("Close")),
                 QDBus::NoBlock);
    }
    // Empty when the user cancelled or the portal left, since uris_ is filled only for response
    // code 0.
    return chooser.uris_;
}

void PortalFileChooser::response(uint code, const QVariantMap& results) {
    answered_ = true;
    // In the portal's Request.Response, 0 means success; any other code leaves uris_ empty, which
    // choose returns as a cancel.
    if (code == 0) {
        uris_ = results.value(QStringLiteral("uris")).toStringList();
    }
    loop_.quit();
}

// Counts as an answer so that choose skips the Close call and returns no URIs.
void PortalFileChooser::portal_gone() {
    answered_ = true;
    loop_.quit();
}

}  // namespace vessa::qt
