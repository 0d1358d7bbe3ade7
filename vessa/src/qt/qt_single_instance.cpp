#include "qt/qt_single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "vessa/app_handle.h"

namespace vessa::qt {
namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kAnswerTimeoutMs = 5000;
// How long a launch waits for an instance that holds the lock but does not listen: one that is
// quitting ends within a few seconds of its Quit.
constexpr auto kLockWait = std::chrono::seconds(20);
constexpr auto kLockRetry = std::chrono::milliseconds(50);
// A hand-over request is a few paths; anything longer is not one of ours.
constexpr qint64 kMaxRequest = 256 * 1024;

std::string os_error(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// True when the process at the other end of `fd` runs as this process's user.
bool peer_is_same_user(qintptr fd) {
    struct ucred cred {};
    socklen_t size = sizeof(cred);
    if (fd < 0 || ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
        return false;
    }
    return cred.uid == ::getuid();
}

// The folder for the socket: the user's runtime folder when it is a private folder of this user,
// else a private folder of its own under the temporary folder.
Result<std::string> private_folder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QDir::tempPath() + QStringLiteral("/runtime-") + QString::number(::getuid());
        ::mkdir(folder.toLocal8Bit().constData(), 0700);
    }
    const std::string path = folder.toStdString();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return Err{"single instance: " + path + ": " + os_error(errno)};
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0077) != 0) {
        return Err{"single instance: " + path + " is not a private folder of this user"};
    }
    return path;
}

// Hands this launch to the running instance at `socket_path`. Nothing when nobody listens there.
std::optional<Result<ServiceStart>> hand_over(AppHandle& app, const std::string& socket_path) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socket_path));
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        return std::nullopt;
    }
    if (!peer_is_same_user(socket.socketDescriptor())) {
        return Result<ServiceStart>(
            Err{"single instance: " + socket_path + " is served by another user"});
    }
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    const nlohmann::json request = {{"args", app.args()}, {"cwd", ec ? "" : cwd.string()}};
    socket.write(QByteArray::fromStdString(
        request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"));
    socket.waitForBytesWritten(kAnswerTimeoutMs);
    // The answer only says that the request arrived; the launch has been handed over either
    // way once the running instance accepted the connection.
    while (!socket.canReadLine() && socket.waitForReadyRead(kAnswerTimeoutMs)) {
    }
    socket.disconnectFromServer();
    return Result<ServiceStart>(ServiceStart{true, 0});
}

}  // namespace

QtSingleInstance::QtSingleInstance(SecondLaunchHandler handler) : handler_(std::move(handler)) {}

QtSingleInstance::~QtSingleInstance() {
    delete server_.data();
    release_lock();
}

Result<ServiceStart> QtSingleInstance::start(AppHandle& app) {
    if (lock_fd_ >= 0) {
        // Started again after stop_listening (an update that could not start the new program).
        auto listening = listen(app);
        if (!listening) {
            return Err{listening.error()};
        }
        return ServiceStart{};
    }
    auto folder = private_folder();
    if (!folder) {
        return Err{folder.error()};
    }
    socket_path_ = folder.value() + "/" + app.context().identifier + ".instance";
    const std::string lock_path = socket_path_ + ".lock";
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return Err{"single instance: " + lock_path + ": " + os_error(errno)};
    }

    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lock_fd_ = fd;
            // An instance of a version that took the lock only while it started up.
            if (auto handed = hand_over(app, socket_path_)) {
                release_lock();
                return std::move(*handed);
            }
            auto listening = listen(app);
            if (!listening) {
                release_lock();
                return Err{listening.error()};
            }
            return ServiceStart{};
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int error = errno;
            ::close(fd);
            return Err{"single instance: " + lock_path + ": " + os_error(error)};
        }
        // An instance holds the lock: hand over to it, or, while it does not listen (it is
        // quitting, or still starting), wait for it.
        if (auto handed = hand_over(app, socket_path_)) {
            ::close(fd);
            return std::move(*handed);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::close(fd);
            return Err{"single instance: another instance holds " + lock_path +
                       " but does not answer"};
        }
        std::this_thread::sleep_for(kLockRetry);
    }
}

Result<Done> QtSingleInstance::listen(AppHandle& app) {
    // Only the holder of the lock gets here: a socket file left by a process that died is stale.
    QLocalServer::removeServer(QString::fromStdString(socket_path_));
    auto* server = new QLocalServer();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(QString::fromStdString(socket_path_))) {
        const std::string error = server->errorString().toStdString();
        delete server;
        return Err{"single instance: cannot listen on " + socket_path_ + ": " + error};
    }
    server_ = server;
    QObject::connect(server, &QLocalServer::newConnection, server, [this, &app] { accept(app); });
    return Done{};
}

void QtSingleInstance::accept(AppHandle& app) {
    while (server_ && server_->hasPendingConnections()) {
        QLocalSocket* socket = server_->nextPendingConnection();
        if (!peer_is_same_user(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QObject::connect(socket, &QLocalSocket::readyRead, socket,
                         [this, &app, socket] { read_request(app, socket); });
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        read_request(app, socket);
    }
}

void QtSingleInstance::read_request(AppHandle& app, QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequest) {
            socket->abort();
        }
        return;
    }
    const QByteArray line = socket->readLine(kMaxRequest).trimmed();
    socket->write("ok\n");
    socket->flush();
    socket->disconnectFromServer();

    SecondLaunch launch;
    const auto request = nlohmann::json::parse(line.toStdString(), nullptr, false);
    if (request.is_object()) {
        if (auto args = request.find("args"); args != request.end() && args->is_array()) {
            for (const auto& arg : *args) {
                if (arg.is_string()) {
                    launch.args.push_back(arg.get<std::string>());
                }
            }
        }
        if (auto cwd = request.find("cwd"); cwd != request.end() && cwd->is_string()) {
            launch.working_folder = cwd->get<std::string>();
        }
    }
    if (handler_) {
        handler_(app, launch);
    }
}

void QtSingleInstance::stop_listening() {
    if (server_) {
        server_->close();  // removes the socket file
        delete server_.data();
    }
}

void QtSingleInstance::stop(AppHandle& /*app*/) {
    stop_listening();
    release_lock();
}

void QtSingleInstance::release_lock() {
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
}

}  // namespace vessa::qt
