#include "qt/injected_script.h"

#include <QFile>
#include <string>
#include <vector>

#include "shell/page_api_script.h"

namespace vessa::qt {
namespace {

// The web channel's client library, shipped as a resource of the Qt WebChannel library.
QString web_channel_library() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// The Qt transport of the page's script API: the bridge object `vessa` of the window's web
// channel is the link; its `reply` and `emitted` signals carry answers and events. Placeholder:
// @WEBCHANNEL@ (the library, kept private to the function's scope).
constexpr const char* kTransport = R"JS(function (host) {
  @WEBCHANNEL@

  function connect() {
    if (!(window.qt && window.qt.webChannelTransport)) {
      setTimeout(connect, 5);
      return;
    }
    new QWebChannel(window.qt.webChannelTransport, function (channel) {
      var b = channel.objects.vessa;
      b.reply.connect(host.onReply);
      b.emitted.connect(host.onEvent);
      b.reset();
      host.ready(b);
    });
  }
  connect();
})JS";

}  // namespace

QString injected_script(const QString& app_origin, const QString& window_label) {
    QString transport = QString::fromUtf8(kTransport);
    transport.replace(QStringLiteral("@WEBCHANNEL@"), web_channel_library());
    return QString::fromStdString(shell::page_api_script(
        app_origin.toStdString(), window_label.toStdString(), transport.toStdString()));
}

QString drop_paths_script(const QStringList& paths) {
    std::vector<std::string> list;
    list.reserve(paths.size());
    for (const QString& path : paths) {
        list.push_back(path.toStdString());
    }
    return QString::fromStdString(shell::drop_paths_script(list));
}

}  // namespace vessa::qt
