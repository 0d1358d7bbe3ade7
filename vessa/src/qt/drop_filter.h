#pragma once

#include <QObject>

class QWebEnginePage;

namespace vessa::qt {

// Watches drags over a web view and hands the local paths of the dragged files and folders to
// the page's injected drop listener, which gives each dropped File its `path`. The drop itself
// stays the web engine's own: nothing is consumed here.
class DropPathFilter final : public QObject {
    Q_OBJECT

  public:
    DropPathFilter(QWebEnginePage& page, QObject* parent);

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWebEnginePage& page_;
};

}  // namespace vessa::qt
