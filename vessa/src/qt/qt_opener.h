#pragma once

#include <atomic>
#include <string>

#include "vessa/opener.h"

namespace vessa::qt {

// The opener on the Linux desktop: paths open through QDesktopServices (xdg-open, or the portal
// inside a sandbox) as file: URLs, never through a shell; items are revealed by the file
// manager's org.freedesktop.FileManager1.ShowItems on the session bus, and when that cannot be
// asked, by opening the folder that holds them.
class QtOpener final : public Opener {
  public:
    Result<ServiceStart> start(AppHandle& app) override;
    void stop(AppHandle& app) override;
    bool invoke(AppHandle& app, const Invoke& call, const Responder& reply) override;

    Result<Done> open_path(const std::string& path) override;
    Result<Done> reveal_item(const std::string& path) override;

  private:
    // On the event-loop thread.
    Result<Done> open_here(const std::string& path);

    std::atomic<AppHandle*> app_{nullptr};
};

}  // namespace vessa::qt
