/*
 * Runs a QTcpServer on its own QThread, reached through an anchor QObject moved onto that thread.
 * The answer table and the request log are guarded by one mutex, so tests on the main thread can
 * change answers and read the log while connections are served. The constructor blocks until
 * listen has run and the port is stored, and a port of 0 afterwards means listening failed. The
 * destructor deletes the server on the same thread before stopping that thread.
 */
#pragma once

// A small HTTPS server on 127.0.0.1 for the updater tests: it runs on a thread of its own, serves
// fixed answers by path (one request per connection) and records what was asked for.
#include <QByteArray>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vessa::updates_testing {

class TlsServer {
  public:
    // By default the answer is a 200 binary response with an empty body; status 204 sends no type,
    // no length and no body.
    struct Answer {
        int status = 200;
        QByteArray content_type = "application/octet-stream";
        QByteArray body;
    };
    // Only the request target and the Accept header are recorded; all other headers are ignored.
    struct Request {
        std::string path;
        std::string accept;
    };

    TlsServer(const QByteArray& certificate_pem, const QByteArray& key_pem)
        : certificate_(certificate_pem, QSsl::Pem), key_(key_pem, QSsl::Ec, QSsl::Pem) {
        thread_.start();
        anchor_.moveToThread(&thread_);
        // The thread is started before the blocking call, so the anchor has an event loop to run
        // the lambda. Blocking keeps the constructor from returning before port_ is set.
        QMetaObject::invokeMethod(
            &anchor_,
            [this] {
                server_ = new Server(this);
                // Port 0 lets the system choose a free port, which serverPort then reports.
                server_->listen(QHostAddress::LocalHost, 0);
                port_ = server_->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~TlsServer() {
        // The server is deleted on its own thread while that thread still runs its event loop;
        // after quit, the queued call could no longer run.
        QMetaObject::invokeMethod(
            &anchor_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    // port_ stays 0 when listen failed, because serverPort reports 0 for a server that is not
    // listening.
    bool listening() const { return port_ != 0; }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }

    void serve(const std::string& path, Answer answer) {
        std::lock_guard lock(mutex_);
        // Replaces any earlier answer for the same path, so a test can change an answer between
        // checks.
        answers_[path] = std::move(answer);
    }
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        // Returns a copy, so callers can iterate without holding the lock while the server thread
        // appends.
        return requests_;
    }
    // Counts exact path matches over one snapshot of the log; requests for other paths are not
    // counted.
    std::size_t count(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : requests()) {
            n += r.path == path ? 1 : 0;
        }
        return n;
    }

  private:
    class Server final : public QTcpServer {
      public:
        explicit Server(TlsServer* owner) : owner_(owner) {}

      protected:
        void incomingConnection(qintptr descriptor) override {
            // The socket is parented to the server, so any socket still open is deleted along with
            // the server.
            auto* socket = new QSslSocket(this);
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
            socket->setLocalCertificate(owner_->certificate_);
            socket->setPrivateKey(owner_->key_);
            // The buffer is shared by the lambda so that partial reads accumulate until the blank
            // line ending the headers arrives; a request body is never read.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const auto end = buffer->indexOf("\r\n\r\n");
                if (end >= 0) {
                    // answer() receives only the header block, without its terminating blank line.
                    socket->write(owner_->answer(buffer->left(end)));
                    socket->disconnectFromHost();
                }
            });
            QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            // A client that refuses the certificate just goes away.
            QObject::connect(socket, &QSslSocket::sslErrors, socket, [socket] { socket->abort(); });
            socket->startServerEncryption();
        }

      private:
        TlsServer* owner_;
    };

    // Takes the target from the second word of the request line, so "GET /x HTTP/1.1" gives /x,
    // and an empty head gives an empty path. The Accept match ignores case, trimming removes the
    // \r left by splitting on \n, and a later Accept line overwrites an earlier one.
    QByteArray answer(const QByteArray& head) {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        Request request{first.value(1).toStdString(), {}};
        for (const auto& line : lines) {
            if (line.toLower().startsWith("accept:")) {
                request.accept = line.mid(7).trimmed().toStdString();
            }
        }
        // Unknown paths get a plain-text 404, and the request is logged whether or not an answer
        // was registered.
        Answer answer{404, "text/plain", "not found"};
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            if (auto it = answers_.find(request.path); it != answers_.end()) {
                answer = it->second;
            }
        }
        // The reason phrase is the same word for every status, so clients can rely only on the
        // number.
        QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " Status\r\n";
        if (answer.status != 204) {
            out += "Content-Type: " + answer.content_type + "\r\n";
            out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        }
        out += "Connection: close\r\n\r\n";
        if (answer.status != 204) {
            out += answer.body;
        }
        return out;
    }

    QSslCertificate certificate_;
    QSslKey key_;
    QThread thread_;
    QObject anchor_;
    Server* server_ = nullptr;
    quint16 port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<Request> requests_;
};

}  // namespace vessa::updates_testing
