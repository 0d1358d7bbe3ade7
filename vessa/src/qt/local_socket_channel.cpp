/*
 * Keeps one running instance per identifier on a Unix desktop and carries a line of text from
 * later instances to it. open picks a private folder and opens the lock file; try_lock takes a
 * non-blocking exclusive flock; the holder then calls listen to serve a local socket beside the
 * lock. Another instance calls send, which connects, checks the peer's user, writes one line and
 * waits for an answer line. The server reads one line per connection, hands it to the sink and
 * writes "ok" only when the sink accepts it.
 */
#include "qt/local_socket_channel.h"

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
#include <cstring>

#include "vessa/os_error.h"

namespace vessa::qt {
namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kAnswerTimeoutMs = 5000;
// A hand-over request is a few paths; anything longer is not one of ours.
constexpr qint64 kMaxRequest = 256 * 1024;

// True when the process at the other end of `fd` runs as this process's user.
bool peer_is_same_user(qintptr fd) {
    // SO_PEERCRED reports the connected peer's credentials; a failed query or a negative
    // descriptor counts as a different user.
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
    // The mkdir result is not checked: the lstat test below decides whether the folder can be
    // used.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QDir::tempPath() + QStringLiteral("/runtime-") + QString::number(::getuid());
        ::mkdir(folder.toLocal8Bit().constData(), 0700);
    }
    const std::string path = folder.toStdString();
    struct stat info {};
    // lstat, not stat: a symbolic link in place of the folder fails the directory test instead of
    // being followed.
    if (::lstat(path.c_str(), &info) != 0) {
        return Err{"single instance: " + path + ": " + os_error_text(errno)};
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0077) != 0) {
        return Err{"single instance: " + path + " is not a private folder of this user"};
    }
    return path;
}

}  // namespace

// The server goes before the lock is released, so a process that takes the lock next does not find
// this one still accepting.
LocalSocketChannel::~LocalSocketChannel() {
    delete server_.data();
    release();
}

Result<Done> LocalSocketChannel::open(const std::string& identifier) {
    auto folder = private_folder();
    if (!folder) {
        return Err{folder.error()};
    }
    // For identifier "app" the files are "app.instance" and "app.instance.lock"; O_NOFOLLOW
    // refuses a lock path that is a symbolic link, and the lock itself is only taken by try_lock.
    socket_path_ = folder.value() + "/" + identifier + ".instance";
    lock_path_ = socket_path_ + ".lock";
    const int fd = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return Err{"single instance: " + lock_path_ + ": " + os_error_text(errno)};
    }
    lock_fd_ = fd;
    return Done{};
}

Result<bool> LocalSocketChannel::try_lock() {
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
        locked_ = true;
        return true;
    }
    // EWOULDBLOCK means another process holds the lock; an interrupted call is also reported as
    // not locked rather than as an error.
    if (errno == EWOULDBLOCK || errno == EINTR) {
        return false;
    }
    return Err{"single instance: " + lock_path_ + ": " + os_error_text(errno)};
}

void LocalSocketChannel::release() {
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
    locked_ = false;
}

std::optional<Result<Done>> LocalSocketChannel::send(const std::string& line) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socket_path_));
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        // Nothing means no listener was reached within kConnectTimeoutMs.
        return std::nullopt;
    }
    if (!peer_is_same_user(socket.socketDescriptor())) {
        return Result<Done>(Err{"single instance: " + socket_path_ + " is served by another user"});
    }
    socket.write(QByteArray::fromStdString(line + "\n"));
    socket.waitForBytesWritten(kAnswerTimeoutMs);
    // Each wait lasts up to kAnswerTimeoutMs; the answer's content is not read, and Done comes
    // back whether a line arrived or the wait ran out.
    while (!socket.canReadLine() && socket.waitForReadyRead(kAnswerTimeoutMs)) {
    }
    socket.disconnectFromServer();
    return Result<Done>(Done{});
}

Result<Done> LocalSocketChannel::listen(RequestSink sink) {
    if (server_) {
        return Done{};
    }
    sink_ = std::move(sink);
    // Only the holder of the lock gets here: a socket file left by a process that died is stale.
    QLocalServer::removeServer(QString::fromStdString(socket_path_));
    // No parent: server_ tracks it and the destructor and stop_listening delete it;
    // UserAccessOption limits the socket file to this user.
    auto* server = new QLocalServer();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(QString::fromStdString(socket_path_))) {
        const std::string error = server->errorString().toStdString();
        delete server;
        return Err{"single instance: cannot listen on " + socket_path_ + ": " + error};
    }
    server_ = server;
    QObject::connect(server, &QLocalServer::newConnection, server, [this] { accept(); });
    return Done{};
}

void LocalSocketChannel::accept() {
    while (server_ && server_->hasPendingConnections()) {
        QLocalSocket* socket = server_->nextPendingConnection();
        if (!peer_is_same_user(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QObject::connect(socket, &QLocalSocket::readyRead, socket,
                         [this, socket] { read_request(socket); });
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Called at once as well, since the request may already be buffered before readyRead was
        // connected.
        read_request(socket);
    }
}

void LocalSocketChannel::read_request(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        // Until a full line is in, only a partial request larger than kMaxRequest ends the
        // connection.
        if (socket->bytesAvailable() > kMaxRequest) {
            socket->abort();
        }
        return;
    }
    const QByteArray line = socket->readLine(kMaxRequest).trimmed();
    // A rejected request gets no answer; either way the connection is closed after one line.
    if (sink_ && sink_(line.toStdString())) {
        socket->write("ok\n");
        socket->flush();
    }
    socket->disconnectFromServer();
}

void LocalSocketChannel::stop_listening() {
    if (server_) {
        server_->close();  // removes the socket file
        delete server_.data();
    }
}

}  // namespace vessa::qt
