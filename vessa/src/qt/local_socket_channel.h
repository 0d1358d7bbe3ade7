#pragma once

#include <QPointer>
#include <string>

#include "vessa/instance_channel.h"

class QLocalServer;
class QLocalSocket;

namespace vessa::qt {

// The single-instance channel of a Unix desktop: the running instance holds an exclusive lock on
// a file in the user's runtime folder (mode 0700, $XDG_RUNTIME_DIR) for as long as it runs, and
// listens on a local socket beside it, both named after the identifier. Both ends check that the
// peer runs as the same user. The listener lives on the event-loop thread.
class LocalSocketChannel final : public InstanceChannel {
  public:
    LocalSocketChannel() = default;
    ~LocalSocketChannel() override;
    LocalSocketChannel(const LocalSocketChannel&) = delete;
    LocalSocketChannel& operator=(const LocalSocketChannel&) = delete;

    Result<Done> open(const std::string& identifier) override;
    std::string lock_name() const override { return lock_path_; }
    Result<bool> try_lock() override;
    bool holds_lock() const override { return locked_; }
    void release() override;
    std::optional<Result<Done>> send(const std::string& line) override;
    Result<Done> listen(RequestSink sink) override;
    void stop_listening() override;
    // Releases before this one listened only while they started up.
    bool listener_may_lack_lock() const override { return true; }

  private:
    void accept();
    void read_request(QLocalSocket* socket);

    RequestSink sink_;
    QPointer<QLocalServer> server_;
    std::string socket_path_;
    std::string lock_path_;
    int lock_fd_ = -1;  // open from `open` to `release`
    bool locked_ = false;
};

}  // namespace vessa::qt
