#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "vessa/done.h"
#include "vessa/result.h"
#include "vessa/service.h"

namespace vessa {

// The opener service, registered as "opener": hands paths to the desktop. Both operations return
// once the request has been handed to the system; a failure carries the platform's error text.
// Both may be called from any thread.
class Opener : public Service {
  public:
    std::string_view name() const override { return "opener"; }

    // Opens `path` with its default handler; a folder opens in the file manager.
    virtual Result<Done> open_path(const std::string& path) = 0;

    // Shows the file manager with the item at `path` selected in its folder.
    virtual Result<Done> reveal_item(const std::string& path) = 0;
};

// The opener of the platform backend linked into the program. It also answers the shell
// operations "opener:open-url" ({url}: only the URL schemes of the permission set) and
// "opener:reveal-item-in-dir" ({path}).
std::shared_ptr<Opener> make_opener();

}  // namespace vessa
