#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>
#include <vector>

#include "vessa/file_dialog.h"

class QEventLoop;

namespace vessa::qt {

// The desktop portal's file chooser (org.freedesktop.portal.FileChooser on the session bus): the
// desktop's own dialog, where the desktop offers one.
class PortalFileChooser final : public QObject {
    Q_OBJECT

  public:
    struct Request {
        QString title;
        bool multiple = false;
        bool directory = false;
        std::vector<FileFilter> filters;
        QString start_folder;  // empty: the portal's choice
    };

    // Shows the portal's dialog and waits, serving events, until it is closed. Returns the chosen
    // URIs (empty when the user cancelled or the portal went away), or nothing when no portal
    // could show the dialog: none runs, it has no file chooser, or it cannot choose folders.
    static std::optional<QStringList> choose(const Request& request);

  private slots:
    void response(uint code, const QVariantMap& results);
    void portal_gone();

  private:
    explicit PortalFileChooser(QEventLoop& loop) : loop_(loop) {}

    QEventLoop& loop_;
    bool answered_ = false;
    QStringList uris_;
};

}  // namespace vessa::qt
