#include "qt/qt_opener.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>

#include "vessa/app_handle.h"
#include "vessa/os_error.h"
#include "vessa/permissions.h"

namespace vessa::qt {
namespace {

// How long a caller off the event-loop thread waits for its request to be handed over there.
constexpr auto kHandOverLimit = std::chrono::seconds(10);
// How long the file manager may take to accept ShowItems (it may have to be started first).
constexpr int kShowItemsTimeoutMs = 5000;

bool on_event_loop_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// `path` made absolute against the working folder, or why that failed.
Result<std::string> absolute_path(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        return Err{os_error_text(ec)};
    }
    return absolute.string();
}

QUrl file_url(const std::string& absolute) {
    return QUrl::fromLocalFile(QString::fromStdString(absolute));
}

// Runs `task` on the event-loop thread: at once when already there, otherwise handed over through
// `app` and waited for at most kHandOverLimit, so that a request queued while the event loop ends
// cannot hold its caller for ever.
Result<Done> on_event_loop(AppHandle* app, const std::function<Result<Done>()>& task) {
    if (on_event_loop_thread()) {
        return task();
    }
    if (app == nullptr) {
        return Err{"the opener is not running"};
    }
    auto promise = std::make_shared<std::promise<Result<Done>>>();
    auto answer = promise->get_future();
    if (!app->run_on_main_thread([promise, task] { promise->set_value(task()); })) {
        return Err{"the event loop has ended"};
    }
    if (answer.wait_for(kHandOverLimit) != std::future_status::ready) {
        return Err{"the event loop did not take the request in time"};
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        // The event loop ended with the request still queued.
        return Err{"the event loop has ended"};
    }
}

std::string text_arg(const nlohmann::json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<ServiceStart> QtOpener::start(AppHandle& app) {
    app_ = &app;
    return ServiceStart{};
}

void QtOpener::stop(AppHandle& /*app*/) {
    app_ = nullptr;
}

Result<Done> QtOpener::open_path(const std::string& path) {
    return on_event_loop(app_.load(), [this, path] { return open_here(path); });
}

Result<Done> QtOpener::open_here(const std::string& path) {
    if (path.empty()) {
        return Err{"cannot open an empty path"};
    }
    // The desktop's launcher reports a missing file only to the user, long after the request was
    // handed over; check here so that the caller learns of it.
    struct stat entry {};
    if (::stat(path.c_str(), &entry) != 0) {
        return Err{"cannot open " + path + ": " + os_error_text(errno)};
    }
    auto absolute = absolute_path(path);
    if (!absolute) {
        return Err{"cannot open " + path + ": " + absolute.error()};
    }
    if (!QDesktopServices::openUrl(file_url(absolute.value()))) {
        return Err{"cannot open " + path + ": no program to open it could be started"};
    }
    return Done{};
}

Result<Done> QtOpener::reveal_item(const std::string& path) {
    if (path.empty()) {
        return Err{"cannot show an empty path"};
    }
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        return Err{"cannot show " + path + ": " + os_error_text(errno)};
    }
    auto absolute = absolute_path(path);
    if (!absolute) {
        return Err{"cannot show " + path + ": " + absolute.error()};
    }

    // Asked on the calling thread: the bus call may wait for the file manager to start, and a
    // caller off the event loop must not hold that loop meanwhile.
    std::string why;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        why = "no session bus";
    } else {
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                   QStringLiteral("/org/freedesktop/FileManager1"),
                                                   QStringLiteral("org.freedesktop.FileManager1"),
                                                   QStringLiteral("ShowItems"));
        call << QStringList{file_url(absolute.value()).toString(QUrl::FullyEncoded)}
             << QString();  // no startup notification id
        const QDBusMessage answer = bus.call(call, QDBus::Block, kShowItemsTimeoutMs);
        if (answer.type() == QDBusMessage::ReplyMessage) {
            return Done{};
        }
        why = answer.errorMessage().isEmpty() ? answer.errorName().toStdString()
                                              : answer.errorMessage().toStdString();
    }

    // No file manager could be asked: show the folder that holds the item instead.
    const std::string folder = std::filesystem::path(absolute.value()).parent_path().string();
    auto opened = open_path(folder);
    if (!opened) {
        return Err{"cannot show " + path + " in the file manager (" + why +
                   ") nor open its folder: " + opened.error()};
    }
    return Done{};
}

bool QtOpener::invoke(AppHandle& app, const Invoke& call, const Responder& reply) {
    if (call.command == "opener:open-url") {
        const std::string url = text_arg(call.args, "url");
        if (!is_opener_url_allowed(app.context().permissions, url)) {
            reply.reject("Not allowed to open url " + url);
            return true;
        }
        const QUrl target(QString::fromStdString(url), QUrl::StrictMode);
        if (!target.isValid()) {
            reply.reject("invalid url " + url);
        } else if (!QDesktopServices::openUrl(target)) {
            reply.reject("cannot open " + url + ": no program to open it could be started");
        } else {
            reply.resolve(nullptr);
        }
        return true;
    }
    if (call.command == "opener:reveal-item-in-dir") {
        auto shown = reveal_item(text_arg(call.args, "path"));
        if (shown) {
            reply.resolve(nullptr);
        } else {
            reply.reject(shown.error());
        }
        return true;
    }
    return false;
}

}  // namespace vessa::qt

namespace vessa {

std::shared_ptr<Opener> make_opener() {
    return std::make_shared<qt::QtOpener>();
}

}  // namespace vessa
