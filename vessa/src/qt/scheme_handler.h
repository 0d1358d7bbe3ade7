#pragma once

#include <QWebEngineUrlSchemeHandler>

#include "vessa/context.h"

namespace vessa::qt {

// Serves the embedded page files on the app's own origin ("vessa://localhost/…"). The computed
// policy travels as a meta element because this handler cannot set response headers.
class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

  public:
    AssetSchemeHandler(const Context& context, QObject* parent);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // Registers the scheme with the web engine; must run before the application object exists.
    static void register_scheme(const Context& context);

  private:
    const Context& context_;
};

}  // namespace vessa::qt
