// The updater service on the Qt backend. Every request runs on one network thread that the
// service owns (a QThread with its own event loop and QNetworkAccessManager); a caller on any
// other thread hands its request over and blocks until the reply has finished. The window's
// event loop is never needed for a check, a download or an install, so a caller blocking on the
// "updater" thread cannot stall it, and a caller cannot deadlock on an event loop that is busy
// or has ended: once the service has stopped, requests fail at once.
#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QUrl>
#include <future>
#include <mutex>
#include <utility>

#include "updater/installer.h"
#include "vessa/app_handle.h"
#include "vessa/updater/minisign.h"
#include "vessa/updater/release.h"
#include "vessa/updater_service.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;

// A release description is a few kilobytes; an installer a few tens of megabytes.
constexpr qint64 kMaxDescriptionBytes = qint64{1} << 20;
constexpr qint64 kMaxInstallerBytes = qint64{1} << 30;

struct HttpResponse {
    int status = 0;
    QByteArray body;
};

// The service's network thread: one QNetworkAccessManager living on a QThread of its own.
class NetworkThread {
  public:
    NetworkThread(QList<QSslCertificate> extra_cas, std::chrono::milliseconds timeout)
        : extra_cas_(std::move(extra_cas)), timeout_(timeout) {}
    ~NetworkThread() { stop(); }
    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;

    Result<Done> start() {
        std::lock_guard lock(mutex_);
        if (thread_ != nullptr) {
            return Done{};
        }
        auto* thread = new QThread();
        thread->setObjectName(QStringLiteral("updater-network"));
        auto* anchor = new QObject();
        anchor->moveToThread(thread);
        thread->start();
        thread_ = thread;
        anchor_ = anchor;
        return Done{};
    }

    // Aborts the requests under way (their callers get an error) and ends the thread.
    void stop() {
        QThread* thread = nullptr;
        QObject* anchor = nullptr;
        {
            std::lock_guard lock(mutex_);
            thread = std::exchange(thread_, nullptr);
            anchor = std::exchange(anchor_, nullptr);
        }
        if (thread == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(
            anchor,
            [anchor] {
                for (auto* reply : anchor->findChildren<QNetworkReply*>()) {
                    reply->abort();
                }
                delete anchor;
            },
            Qt::BlockingQueuedConnection);
        thread->quit();
        thread->wait();
        delete thread;
    }

    // GET `url` with `accept` as the accepted type. Fails only when no HTTP answer arrived (the
    // reason is Qt's error text); any HTTP status is an answer.
    Result<HttpResponse> get(const std::string& url, const QByteArray& accept, qint64 max_bytes) {
        auto promise = std::make_shared<std::promise<Result<HttpResponse>>>();
        auto answer = promise->get_future();
        {
            std::lock_guard lock(mutex_);
            if (anchor_ == nullptr) {
                return Err{"the updater service is not running"};
            }
            QObject* anchor = anchor_;
            QMetaObject::invokeMethod(
                anchor,
                [this, anchor, url, accept, max_bytes, promise] {
                    send(anchor, url, accept, max_bytes, promise);
                },
                Qt::QueuedConnection);
        }
        try {
            return answer.get();
        } catch (const std::future_error&) {
            // The thread ended before the request ran or finished.
            return Err{"the updater service is not running"};
        }
    }

  private:
    // On the network thread.
    void send(QObject* anchor, const std::string& url, const QByteArray& accept, qint64 max_bytes,
              const std::shared_ptr<std::promise<Result<HttpResponse>>>& promise) {
        auto* manager = anchor->findChild<QNetworkAccessManager*>();
        if (manager == nullptr) {
            manager = new QNetworkAccessManager(anchor);
        }
        QNetworkRequest request(QUrl(QString::fromStdString(url), QUrl::StrictMode));
        request.setRawHeader("Accept", accept);
        request.setTransferTimeout(static_cast<int>(timeout_.count()));
        // Redirects are followed from https to https only.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        if (!extra_cas_.isEmpty()) {
            tls.addCaCertificates(extra_cas_);
        }
        request.setSslConfiguration(tls);

        QNetworkReply* reply = manager->get(request);
        reply->setParent(anchor);  // found and aborted by stop()
        auto too_large = std::make_shared<bool>(false);
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [reply, max_bytes, too_large](qint64 received, qint64 total) {
                             if (received > max_bytes || total > max_bytes) {
                                 *too_large = true;
                                 reply->abort();
                             }
                         });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, promise, too_large] {
            reply->deleteLater();
            if (*too_large) {
                promise->set_value(Err{"the answer is larger than expected"});
                return;
            }
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid() || reply->error() == QNetworkReply::OperationCanceledError ||
                reply->error() == QNetworkReply::TimeoutError) {
                promise->set_value(Err{reply->errorString().toStdString()});
                return;
            }
            if (reply->url().scheme() != QStringLiteral("https")) {
                promise->set_value(Err{"the answer did not come over https"});
                return;
            }
            promise->set_value(HttpResponse{status.toInt(), reply->readAll()});
        });
    }

    const QList<QSslCertificate> extra_cas_;
    const std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    QThread* thread_ = nullptr;
    QObject* anchor_ = nullptr;  // lives on thread_; owns the manager and its replies
};

// Gives up the single-instance lock, starts the updated program and asks the event loop to end
// with status 0; if the program cannot be started, the lock is taken again. On the event-loop
// thread, since the single-instance service lives there.
Result<Done> restart_now(AppHandle& app, const LaunchProgram& launch, const fs::path& program) {
    std::vector<std::string> args = app.args();
    if (args.empty()) {
        args.push_back(program.string());
    }
    auto instance = app.service("single-instance");
    if (instance) {
        instance->stop(app);
    }
    auto launched = launch(program, args);
    if (!launched) {
        if (instance) {
            (void)instance->start(app);
        }
        return Err{"the updated program could not be started: " + launched.error()};
    }
    app.exit(0);
    return Done{};
}

Result<Done> restart(AppHandle& app, const LaunchProgram& launch) {
    auto program = updater::current_executable();
    if (!program) {
        return Err{program.error()};
    }
    if (app.is_main_thread()) {
        return restart_now(app, launch, program.value());
    }
    auto promise = std::make_shared<std::promise<Result<Done>>>();
    auto answer = promise->get_future();
    const fs::path path = program.value();
    if (!app.run_on_main_thread([&app, launch, path, promise] {
            promise->set_value(restart_now(app, launch, path));
        })) {
        // The event loop has ended: nothing else uses the lock any more.
        return restart_now(app, launch, path);
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return Err{"the event loop ended before the updated program could be started"};
    }
}

// The install prefix of the running program: recognised by the desktop entry an install lays out.
Result<fs::path> default_install_prefix(AppHandle& app) {
    auto program = updater::current_executable();
    if (!program) {
        return Err{program.error()};
    }
    return updater::install_prefix_for(
        program.value(), fs::path("share/applications") / (app.context().identifier + ".desktop"));
}

class QtUpdater final : public Updater {
  public:
    QtUpdater(AppHandle& app, std::shared_ptr<NetworkThread> network,
              updater::UpdaterSettings settings, const UpdaterServiceOptions& options)
        : app_(app),
          network_(std::move(network)),
          settings_(std::move(settings)),
          options_(options) {}

    Result<Done> can_install() override {
        auto prefix = install_prefix();
        if (!prefix) {
            return Err{prefix.error()};
        }
        return Done{};
    }

    Result<std::optional<updater::AvailableUpdate>> check() override {
        const auto targets = updater::platform_targets(updater::kInstallerKind);
        std::string error = "Could not fetch a valid release JSON from the remote";
        for (const auto& endpoint : settings_.endpoints) {
            // The configured address is requested unchanged.
            auto response = network_->get(endpoint, "application/json", kMaxDescriptionBytes);
            if (!response) {
                error = "Could not fetch a valid release JSON from the remote: " + response.error();
                continue;
            }
            const QByteArray& body = response.value().body;
            auto result = updater::evaluate_release_response(
                response.value().status, std::string_view(body.constData(), size_t(body.size())),
                app_.context().version, targets);
            if (result) {
                return result;
            }
            error = result.error();
        }
        return Err{error};
    }

    Result<std::vector<std::uint8_t>> download(const updater::AvailableUpdate& update) override {
        if (!updater::is_secure_url(update.artifact.url)) {
            return Err{"The configured updater endpoint must use a secure protocol like `https`."};
        }
        auto response =
            network_->get(update.artifact.url, "application/octet-stream", kMaxInstallerBytes);
        if (!response) {
            return Err{"Download request failed: " + response.error()};
        }
        const int status = response.value().status;
        if (status < 200 || status > 299) {
            return Err{"Download request failed with status: " + std::to_string(status)};
        }
        const QByteArray& body = response.value().body;
        std::vector<std::uint8_t> bytes(body.begin(), body.end());
        auto verified = verify(update, bytes);
        if (!verified) {
            return Err{verified.error()};
        }
        return bytes;
    }

    Result<Done> install(const updater::AvailableUpdate& update,
                         std::span<const std::uint8_t> installer) override {
        auto verified = verify(update, installer);
        if (!verified) {
            return Err{verified.error()};
        }
        auto prefix = install_prefix();
        if (!prefix) {
            return Err{prefix.error()};
        }
        auto installed = updater::run_installer(installer, prefix.value());
        if (!installed) {
            return Err{installed.error()};
        }
        return restart(app_, options_.launch ? options_.launch : LaunchProgram(launch_detached));
    }

  private:
    Result<fs::path> install_prefix() const {
        return options_.install_prefix ? options_.install_prefix() : default_install_prefix(app_);
    }

    Result<Done> verify(const updater::AvailableUpdate& update,
                        std::span<const std::uint8_t> bytes) const {
        auto signature = updater::parse_signature(update.artifact.signature);
        if (!signature) {
            return Err{signature.error()};
        }
        auto checked = updater::verify(settings_.public_key, signature.value(), bytes);
        if (!checked) {
            return Err{checked.error()};
        }
        return Done{};
    }

    AppHandle& app_;
    std::shared_ptr<NetworkThread> network_;
    updater::UpdaterSettings settings_;
    const UpdaterServiceOptions options_;
};

QList<QSslCertificate> certificates_of(const std::vector<std::string>& pems) {
    QList<QSslCertificate> all;
    for (const auto& pem : pems) {
        all.append(QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem));
    }
    return all;
}

class QtUpdaterService final : public UpdaterService {
  public:
    explicit QtUpdaterService(UpdaterServiceOptions options)
        : options_(std::move(options)),
          network_(std::make_shared<NetworkThread>(certificates_of(options_.extra_ca_certificates),
                                                   options_.transfer_timeout)) {}

    Result<ServiceStart> start(AppHandle& /*app*/) override {
        auto started = network_->start();
        if (!started) {
            return Err{started.error()};
        }
        return ServiceStart{};
    }

    void stop(AppHandle& /*app*/) override { network_->stop(); }

    Result<std::shared_ptr<Updater>> updater(AppHandle& app) override {
        auto settings = updater::prepare_settings(app.context().updater);
        if (!settings) {
            return Err{settings.error()};
        }
        return std::shared_ptr<Updater>(
            std::make_shared<QtUpdater>(app, network_, std::move(settings.value()), options_));
    }

  private:
    UpdaterServiceOptions options_;
    std::shared_ptr<NetworkThread> network_;
};

}  // namespace

std::shared_ptr<UpdaterService> make_updater_service(UpdaterServiceOptions options) {
    return std::make_shared<QtUpdaterService>(std::move(options));
}

}  // namespace vessa
