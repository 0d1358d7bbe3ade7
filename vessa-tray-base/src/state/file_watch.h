#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "vessa/result.h"

namespace vessa::tray_base::detail {

// Watches one file for changes made on disk by anyone. The file's folder is watched rather than
// the file, so that a file replaced by a rename (as every save here does) is still seen; for a
// symbolic link, the folder of its target is watched too. Not Qt: the settings store stays
// usable without a display.
class FileWatch {
  public:
    virtual ~FileWatch() = default;

    // Starts watching `path`. `changed` runs on the watch's own thread, at least once after each
    // change (creation, a write that ends, a rename into place, removal). Fails when the platform
    // offers no watch for that folder.
    static vessa::Result<std::unique_ptr<FileWatch>> start(const std::filesystem::path& path,
                                                           std::function<void()> changed);

  protected:
    FileWatch() = default;
};

}  // namespace vessa::tray_base::detail
