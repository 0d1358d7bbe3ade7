#pragma once

#include <QPointer>
#include <memory>
#include <string>

#include "vessa/single_instance.h"

class QLocalServer;
class QLocalSocket;

namespace vessa::qt {

// One instance per application identifier and user on a Unix desktop: the running instance
// listens on a local socket in the user's runtime folder (mode 0700, $XDG_RUNTIME_DIR), named
// after the identifier. A lock file beside it makes "is anyone listening, else listen" one step,
// so two launches at the same moment cannot both become the running instance. Both ends check
// that the peer runs as the same user. A later launch sends one line of JSON,
// {"args": [...], "cwd": "..."}, and waits for the answer line "ok".
class QtSingleInstance final : public SingleInstance {
  public:
    explicit QtSingleInstance(SecondLaunchHandler handler);
    ~QtSingleInstance() override;

    Result<ServiceStart> start(AppHandle& app) override;
    void stop(AppHandle& app) override;

  private:
    void accept(AppHandle& app);
    void read_request(AppHandle& app, QLocalSocket* socket);

    SecondLaunchHandler handler_;
    QPointer<QLocalServer> server_;
    std::string socket_path_;
};

}  // namespace vessa::qt
