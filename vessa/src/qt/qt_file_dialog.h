#pragma once

#include <QString>
#include <QUrl>
#include <optional>
#include <string>
#include <vector>

#include "vessa/file_dialog.h"

namespace vessa::qt {

// File dialogs on the Linux desktop: the desktop portal's chooser where a portal offers one,
// otherwise QFileDialog (itself the platform theme's native dialog where Qt has one).
class QtFileDialog final : public FileDialog {
  public:
    Result<ServiceStart> start(AppHandle& app) override;

    std::vector<std::string> pick_files(const std::string& title,
                                        const std::vector<FileFilter>& filters) override;
    std::optional<std::string> pick_folder(const std::string& title) override;
    void set_start_folder(const std::string& folder) override;

  private:
    QUrl start_url() const;

    QString start_folder_;
};

}  // namespace vessa::qt
