/*
 * Picks files and folders through the desktop portal's chooser when one can show the dialog, and
 * otherwise through QFileDialog, turning the chosen URLs into local paths. Both pickers work only
 * on the event-loop thread and start from the folder set by set_start_folder.
 */
#include "qt/qt_file_dialog.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <memory>

#include "qt/portal_file_chooser.h"

namespace vessa::qt {
namespace {

// False when no application object exists, so calls made before start-up or from another thread
// get an empty result.
bool on_event_loop_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// "PDF (*.pdf);;Images (*.png *.jpg)".
QString name_filters(const std::vector<FileFilter>& filters) {
    QStringList list;
    for (const auto& filter : filters) {
        QStringList patterns;
        for (const auto& extension : filter.extensions) {
            patterns.append(QStringLiteral("*.") + QString::fromStdString(extension));
        }
        list.append(QString::fromStdString(filter.name) + QStringLiteral(" (") +
                    patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    }
    return list.join(QStringLiteral(";;"));
}

// The local paths of `urls`; anything that is not a local file is left out.
std::vector<std::string> local_paths(const QList<QUrl>& urls) {
    std::vector<std::string> paths;
    for (const QUrl& url : urls) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) {
            paths.push_back(url.toLocalFile().toStdString());
        }
    }
    return paths;
}

QList<QUrl> urls_of(const QStringList& uris) {
    QList<QUrl> urls;
    for (const QString& uri : uris) {
        // StrictMode makes malformed URIs invalid, and local_paths then drops them as non-local.
        urls.append(QUrl(uri, QUrl::StrictMode));
    }
    return urls;
}

// Passed as the supported schemes so that QFileDialog offers only local files.
const QStringList kLocalOnly{QStringLiteral("file")};

}  // namespace

Result<ServiceStart> QtFileDialog::start(AppHandle& /*app*/) {
    return ServiceStart{};
}

std::vector<std::string> QtFileDialog::pick_files(const std::string& title,
                                                  const std::vector<FileFilter>& filters) {
    if (!on_event_loop_thread()) {
        return {};
    }
    const QString caption = QString::fromStdString(title);
    // The portal's result is used whenever it returns a list, even an empty one for a cancel;
    // QFileDialog runs only when the portal could not show the dialog.
    if (auto uris = PortalFileChooser::choose({caption, true, false, filters, start_folder_})) {
        return local_paths(urls_of(*uris));
    }
    return local_paths(QFileDialog::getOpenFileUrls(nullptr, caption, start_url(),
                                                    name_filters(filters), nullptr,
                                                    QFileDialog::Options(), kLocalOnly));
}

void QtFileDialog::set_start_folder(const std::string& folder) {
    start_folder_ = QString::fromStdString(folder);
}

QUrl QtFileDialog::start_url() const {
    // An unset folder gives an empty URL, leaving the starting place to QFileDialog.
    return start_folder_.isEmpty() ? QUrl() : QUrl::fromLocalFile(start_folder_);
}

std::optional<std::string> QtFileDialog::pick_folder(const std::string& title) {
    if (!on_event_loop_thread()) {
        return std::nullopt;
    }
    const QString caption = QString::fromStdString(title);
    QList<QUrl> chosen;
    if (auto uris = PortalFileChooser::choose({caption, false, true, {}, start_folder_})) {
        chosen = urls_of(*uris);
    } else {
        const QUrl folder = QFileDialog::getExistingDirectoryUrl(
            nullptr, caption, start_url(), QFileDialog::ShowDirsOnly, kLocalOnly);
        // A cancelled QFileDialog returns an empty URL, which is not added.
        if (!folder.isEmpty()) {
            chosen.append(folder);
        }
    }
    auto paths = local_paths(chosen);
    // Anything but exactly one local path, such as a cancel or a non-local URI, gives nothing.
    if (paths.size() != 1) {
        return std::nullopt;
    }
    return paths.front();
}

}  // namespace vessa::qt

namespace vessa {

std::shared_ptr<FileDialog> make_file_dialog() {
    return std::make_shared<qt::QtFileDialog>();
}

}  // namespace vessa
