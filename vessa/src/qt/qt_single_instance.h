#pragma once

#include <QPointer>
#include <memory>
#include <string>

#include "vessa/done.h"
#include "vessa/single_instance.h"

class QLocalServer;
class QLocalSocket;

namespace vessa::qt {

// One instance per application identifier and user on a Unix desktop: the running instance holds
// an exclusive lock on a file in the user's runtime folder (mode 0700, $XDG_RUNTIME_DIR) for as
// long as it runs, and listens on a local socket beside it, both named after the identifier. A
// later launch that cannot take the lock connects and sends one line of JSON,
// {"args": [...], "cwd": "..."}, and waits for the answer line "ok". When nobody listens (the
// running instance is quitting, or has only just taken the lock) it tries again until the lock
// comes free. Both ends check that the peer runs as the same user.
class QtSingleInstance final : public SingleInstance {
  public:
    explicit QtSingleInstance(SecondLaunchHandler handler);
    ~QtSingleInstance() override;

    Result<ServiceStart> start(AppHandle& app) override;
    void stop(AppHandle& app) override;
    void stop_listening() override;

  private:
    Result<Done> listen(AppHandle& app);
    void accept(AppHandle& app);
    void read_request(AppHandle& app, QLocalSocket* socket);
    void release_lock();

    SecondLaunchHandler handler_;
    QPointer<QLocalServer> server_;
    std::string socket_path_;
    int lock_fd_ = -1;  // holds the instance lock while open
};

}  // namespace vessa::qt
