#include "qt/scheme_handler.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "assets.h"

namespace vessa::qt {

AssetSchemeHandler::AssetSchemeHandler(const Context& context, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), context_(context) {}

void AssetSchemeHandler::register_scheme(const Context& context) {
    QWebEngineUrlScheme scheme(QByteArray::fromStdString(context.scheme));
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // A secure context like https, so the page gets the same web platform as on the system
    // webview; the page policy is enforced (ContentSecurityPolicyIgnored stays off).
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host().toStdString() != context_.host) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // The encoded path: serve_asset does the one percent-decoding.
    const std::string path = url.path(QUrl::FullyEncoded).toStdString();
    auto served = serve_asset(context_, path, PolicyDelivery::AlsoMetaElement);
    if (!served) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto* body = new QBuffer(job);
    body->setData(QByteArray::fromStdString(served.value().body));
    body->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(served.value().mime_type), body);
}

}  // namespace vessa::qt
