#include "qt/drop_filter.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include "qt/injected_script.h"

namespace vessa::qt {
namespace {

QStringList local_paths(const QMimeData* mime) {
    QStringList paths;
    if (mime == nullptr || !mime->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        }
    }
    return paths;
}

}  // namespace

DropPathFilter::DropPathFilter(QWebEnginePage& page, QObject* parent)
    : QObject(parent), page_(page) {}

bool DropPathFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter: {
            // Read once, on entering, so that the paths are in the page before its drop event.
            // Never read again at the drop: that asks the drag source for its data once more and
            // waits for the answer, and a source that has ended its drag by then (or is busy)
            // never answers, which held the drop for the platform's 5 s data timeout.
            const QStringList paths = local_paths(static_cast<QDropEvent*>(event)->mimeData());
            page_.runJavaScript(drop_paths_script(paths), QWebEngineScript::MainWorld);
            break;
        }
        case QEvent::DragLeave:
            page_.runJavaScript(drop_paths_script({}), QWebEngineScript::MainWorld);
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vessa::qt
