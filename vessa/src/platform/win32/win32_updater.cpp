// The Windows updater: WinHTTP for the release description and the installer, the portable
// release reading and signature checks, and the NSIS install step.
#include "platform/win32/win32_updater.h"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "updater/nsis_installer.h"
#include "vessa/app_handle.h"
#include "vessa/process.h"
#include "win32_text.h"

namespace vessa {
namespace {

// A release description is a few kilobytes; an installer a few tens of megabytes.
constexpr std::size_t kMaxDescriptionBytes = std::size_t{1} << 20;
// 1 << 30 is 1,073,741,824 bytes. https_get fails once a body would grow past its limit, before
// the excess is read.
constexpr std::size_t kMaxInstallerBytes = std::size_t{1} << 30;

// An HTTP answer: the numeric status and the whole body as bytes, whatever the status.
struct HttpResponse {
    int status = 0;
    std::vector<std::uint8_t> body;
};

// Closes a WinHTTP handle when it leaves scope. In https_get the session, connection and request
// are declared in that order, so the request closes before its connection and the connection
// before its session.
class InternetHandle {
  public:
    explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
    ~InternetHandle() {
        if (handle_ != nullptr) {
            ::WinHttpCloseHandle(handle_);
        }
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

  private:
    HINTERNET handle_;
};

// Reads GetLastError, so it must run right after the failing call, before any other call can
// overwrite the code.
Err last_error() {
    return Err{win32::error_text(::GetLastError())};
}

// GET `url` (https only) with `accept` as the accepted type. Fails only when no HTTP answer
// arrived; any HTTP status is an answer.
Result<HttpResponse> https_get(const std::string& url, const std::wstring& accept,
                               std::size_t max_bytes, std::chrono::milliseconds timeout) {
    if (!updater::is_secure_url(url)) {
        return Err{"The configured updater endpoint must use a secure protocol like `https`."};
    }
    const std::wstring wide_url = win32::widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A nonzero length with a null pointer makes WinHttpCrackUrl point each part into wide_url
    // rather than copy it. Host and path are copied out below while wide_url is alive.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts) ||
        parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return Err{"The configured updater endpoint must use a secure protocol like `https`."};
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    // The request path is the URL path followed by the extra info (query and fragment):
    // "/latest.json" and "?channel=beta" give "/latest.json?channel=beta".
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) {
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    }

    InternetHandle session(::WinHttpOpen(L"Quillmere-updater", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        return last_error();
    }
    const int ms = static_cast<int>(timeout.count());
    ::WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
    // WinHTTP refuses redirects from https to http. The URL the answer finally came from is
    // checked again once the response arrives.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    ::WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    InternetHandle connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) {
        return last_error();
    }
    InternetHandle request(::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                WINHTTP_FLAG_SECURE));
    if (!request) {
        return last_error();
    }
    const std::wstring header = L"Accept: " + accept;
    if (!::WinHttpSendRequest(request.get(), header.c_str(), static_cast<DWORD>(-1),
                              WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(request.get(), nullptr)) {
        return last_error();
    }
    // Where the answer came from after any redirects: https only.
    DWORD url_bytes = 0;
    ::WinHttpQueryOption(request.get(), WINHTTP_OPTION_URL, nullptr, &url_bytes);
    // The first query only fills url_bytes with the size in bytes. One extra wchar_t leaves room
    // for the terminator, so 80 bytes give 41 characters.
    std::wstring final_url(url_bytes / sizeof(wchar_t) + 1, L'\0');
    if (!::WinHttpQueryOption(request.get(), WINHTTP_OPTION_URL, final_url.data(), &url_bytes) ||
        final_url.rfind(L"https://", 0) != 0) {
        return Err{"the answer did not come over https"};
    }
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                               WINHTTP_NO_HEADER_INDEX)) {
        return last_error();
    }
    HttpResponse response;
    response.status = static_cast<int>(status);
    // Reads until WinHTTP reports no more data available, which marks the end of the body.
    for (;;) {
        DWORD available = 0;
        if (!::WinHttpQueryDataAvailable(request.get(), &available)) {
            return last_error();
        }
        if (available == 0) {
            break;
        }
        // This is checked before the buffer grows, so an oversized answer fails without being
        // stored. With 1,048,576 bytes allowed, 1,048,000 held and 1,000 more available fail.
        if (response.body.size() + available > max_bytes) {
            return Err{"the answer is larger than expected"};
        }
        const std::size_t at = response.body.size();
        // The body grows by what was announced and shrinks back to what was actually read.
        response.body.resize(at + available);
        DWORD read = 0;
        if (!::WinHttpReadData(request.get(), response.body.data() + at, available, &read)) {
            return last_error();
        }
        response.body.resize(at + read);
    }
    return response;
}

// Windows updater. check asks the endpoints for a release description, download fetches and
// verifies the installer, and install hands it to the NSIS step. It holds the application by
// reference, so the application must outlive it.
class Win32Updater final : public Updater {
  public:
    Win32Updater(AppHandle& app, updater::UpdaterSettings settings, UpdaterServiceOptions options)
        : app_(app), settings_(std::move(settings)), options_(std::move(options)) {}

    // Only a copy the installer laid out (its uninstaller beside the program) can be replaced by
    // the next installer; a copy run from a build folder or unpacked by hand cannot.
    Result<Done> can_install() override {
        const auto exe = executable_path();
        if (!exe) {
            return Err{"the program cannot find its own file"};
        }
        std::error_code ec;
        // The error_code overload does not throw, so a path that cannot be examined counts as
        // missing, just as an absent file does.
        if (!std::filesystem::is_regular_file(exe->parent_path() / "uninstall.exe", ec)) {
            return Err{"it was not installed by its installer (no uninstall.exe beside it)"};
        }
        return Done{};
    }

    Result<std::optional<updater::AvailableUpdate>> check() override {
        const auto targets = updater::platform_targets(updater::kInstallerKind);
        std::string error = "Could not fetch a valid release JSON from the remote";
        // Endpoints are tried in order, and the first answer that evaluates without error is
        // returned. When all fail, the last failure's message is returned; with no endpoints, the
        // default message is.
        for (const auto& endpoint : settings_.endpoints) {
            // The configured address is requested unchanged.
            auto response = https_get(endpoint, L"application/json", kMaxDescriptionBytes,
                                      options_.transfer_timeout);
            if (!response) {
                error = "Could not fetch a valid release JSON from the remote: " + response.error();
                continue;
            }
            const auto& body = response.value().body;
            // The HTTP status is passed on, so evaluate_release_response decides what a
            // non-success status means. The body is viewed as text without copying.
            auto result = updater::evaluate_release_response(
                response.value().status,
                std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                app_.context().version, targets);
            if (result) {
                return result;
            }
            error = result.error();
        }
        return Err{error};
    }

    Result<std::vector<std::uint8_t>> download(const updater::AvailableUpdate& update) override {
        auto response = https_get(update.artifact.url, L"application/octet-stream",
                                  kMaxInstallerBytes, options_.transfer_timeout);
        if (!response) {
            return Err{"Download request failed: " + response.error()};
        }
        const int status = response.value().status;
        // Only a 2xx status is taken as the installer, so a 404 page is rejected before any
        // signature work.
        if (status < 200 || status > 299) {
            return Err{"Download request failed with status: " + std::to_string(status)};
        }
        // The body is returned only after its signature, taken from the release description,
        // verifies against the configured public key. A failure at either step discards it.
        auto signature = updater::parse_signature(update.artifact.signature);
        if (!signature) {
            return Err{signature.error()};
        }
        auto verified =
            updater::verify(settings_.public_key, signature.value(), response.value().body);
        if (!verified) {
            return Err{verified.error()};
        }
        return std::move(response.value().body);
    }

    Result<Done> install(const updater::AvailableUpdate& update,
                         std::span<const std::uint8_t> installer) override {
        std::error_code ec;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
        if (ec) {
            return Err{"cannot write the installer: no temporary folder (" + ec.message() + ")"};
        }
        // If options_.launch is unset, launch_detached starts the installer instead.
        return updater::install_with_nsis(
            app_, settings_.public_key, update, installer, temp,
            options_.launch ? options_.launch : LaunchProgram(launch_detached));
    }

  private:
    AppHandle& app_;
    updater::UpdaterSettings settings_;
    const UpdaterServiceOptions options_;
};

}  // namespace

std::shared_ptr<Updater> make_win32_updater(AppHandle& app, updater::UpdaterSettings settings,
                                            UpdaterServiceOptions options) {
    return std::make_shared<Win32Updater>(app, std::move(settings), std::move(options));
}

}  // namespace vessa
