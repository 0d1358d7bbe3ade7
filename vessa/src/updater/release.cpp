// Release descriptions: field rules, installer selection, the https rule, and what one answer of
// the release host means.
#include "vessa/updater/release.h"

#include <nlohmann/json.hpp>

#include "vessa/os_name.h"

namespace vessa::updater {
namespace {

using nlohmann::json;

// Returned for the first configured endpoint that fails is_secure_url.
constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
// Shared by a status outside 2xx, a body that is not JSON, and JSON that is not an object.
constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only `a` is lowercased, ASCII only, so `b` must already be lowercase; "HTTPS" matches
        // "https", but not the other way round.
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) {
            return false;
        }
    }
    return true;
}

std::string kind_of(const json& value) {
    return std::string(value.type_name());
}

// An optional string field: absent and null mean "not given".
Result<std::optional<std::string>> optional_string(const json& object, const char* field) {
    const auto it = object.find(field);
    if (it == object.end() || it->is_null()) {
        return std::optional<std::string>{};
    }
    // A wrong type names the field and the JSON type found, e.g. a numeric url gives "…expected a
    // string, found number".
    if (!it->is_string()) {
        return Err{std::string("invalid type for `") + field + "`: expected a string, found " +
                   kind_of(*it)};
    }
    return std::optional<std::string>(it->get<std::string>());
}

// Release manifests name macOS "darwin".
std::string manifest_os_name() {
    const std::string_view os = os_name();
    return os == "macos" ? "darwin" : std::string(os);
}

// Fixed at compile time; an architecture not listed gives "unknown", which then becomes part of
// every target name.
std::string arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

// Only the address is checked here; the signature text is carried unparsed until install time.
Result<ReleaseArtifact> checked_artifact(std::string url, std::string signature) {
    if (!is_secure_url(url)) {
        return Err{
            "invalid value for `url`: the installer address must use a secure protocol "
            "like `https`"};
    }
    return ReleaseArtifact{std::move(url), std::move(signature)};
}

}  // namespace

// Only `version` is required; the `platforms` entries are stored unparsed and checked only when
// select_artifact picks one, so a malformed entry for another platform does not fail the whole
// description.
Result<ReleaseDescription> parse_release_description(const json& description) {
    if (!description.is_object()) {
        return Err{std::string(kNoValidRelease)};
    }
    ReleaseDescription out;

    const auto version = description.find("version");
    if (version == description.end() || version->is_null()) {
        return Err{"the `version` field was not set on the updater response"};
    }
    if (!version->is_string()) {
        return Err{"invalid type for `version`: expected a string, found " + kind_of(*version)};
    }
    // parsed_version is checked first, so a bad version string fails here before any other field
    // is read.
    auto parsed_version = parse_version(version->get_ref<const std::string&>());
    if (!parsed_version) {
        return Err{"invalid value for `version`: " + parsed_version.error()};
    }
    out.version = std::move(parsed_version.value());

    auto notes = optional_string(description, "notes");
    if (!notes) {
        return Err{notes.error()};
    }
    out.notes = std::move(notes.value());

    const auto pub_date = description.find("pub_date");
    if (pub_date != description.end() && !pub_date->is_null()) {
        if (!pub_date->is_string()) {
            return Err{"invalid value for `pub_date`: expected a string, found " +
                       kind_of(*pub_date)};
        }
        const auto& text = pub_date->get_ref<const std::string&>();
        auto parsed = parse_rfc3339(text);
        if (!parsed) {
            return Err{"invalid value for `pub_date`: " + parsed.error()};
        }
        // Both the original text and the parsed value are kept.
        out.pub_date_text = text;
        out.pub_date = parsed.value();
    }

    const auto platforms = description.find("platforms");
    if (platforms != description.end() && !platforms->is_null()) {
        if (!platforms->is_object()) {
            return Err{"invalid type for `platforms`: expected an object, found " +
                       kind_of(*platforms)};
        }
        // emplace makes `platforms` present even for an empty object; select_artifact then ignores
        // the top-level url and signature, and an empty object finds no target.
        out.platforms.emplace();
        for (const auto& [name, entry] : platforms->items()) {
            out.platforms->emplace(name, entry);
        }
    }

    // Read even when `platforms` exists; they are used only when it does not.
    auto url = optional_string(description, "url");
    if (!url) {
        return Err{url.error()};
    }
    out.url = std::move(url.value());
    auto signature = optional_string(description, "signature");
    if (!signature) {
        return Err{signature.error()};
    }
    out.signature = std::move(signature.value());
    return out;
}

std::vector<std::string> platform_targets(std::string_view installer_kind) {
    // On 64-bit ARM macOS with kind "app" this gives {"darwin-aarch64-app", "darwin-aarch64"}: the
    // specific target first, the plain one as fallback.
    const std::string base = manifest_os_name() + "-" + arch_name();
    return {base + "-" + std::string(installer_kind), base};
}

Result<ReleaseArtifact> select_artifact(const ReleaseDescription& description,
                                        const std::vector<std::string>& targets) {
    if (!description.platforms) {
        if (!description.url) {
            return Err{"the `url` field was not set on the updater response"};
        }
        if (!description.signature) {
            return Err{"the `signature` field was not set on the updater response"};
        }
        return checked_artifact(*description.url, *description.signature);
    }
    // The first target present wins; a present but malformed entry fails at once instead of
    // falling through to the next target.
    for (const auto& target : targets) {
        const auto it = description.platforms->find(target);
        if (it == description.platforms->end()) {
            continue;
        }
        const json& entry = it->second;
        if (!entry.is_object()) {
            return Err{"invalid type for the platform `" + target +
                       "`: expected an object, found " + kind_of(entry)};
        }
        auto url = optional_string(entry, "url");
        if (!url) {
            return Err{url.error()};
        }
        if (!url.value()) {
            return Err{"the `url` field was not set for the platform `" + target +
                       "` on the updater response"};
        }
        auto signature = optional_string(entry, "signature");
        if (!signature) {
            return Err{signature.error()};
        }
        if (!signature.value()) {
            return Err{"the `signature` field was not set for the platform `" + target +
                       "` on the updater response"};
        }
        return checked_artifact(std::move(*url.value()), std::move(*signature.value()));
    }
    if (targets.size() == 1) {
        return Err{"the platform `" + targets.front() +
                   "` was not found in the response `platforms` object"};
    }
    std::string names;
    for (const auto& target : targets) {
        names += (names.empty() ? "" : ", ") + target;
    }
    return Err{"None of the fallback platforms `" + names +
               "` were found in the response `platforms` object"};
}

bool is_secure_url(std::string_view url) {
    // Any space, control character or DEL anywhere in the address makes it insecure.
    for (char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) {
            return false;
        }
    }
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || !iequals(url.substr(0, colon), "https") ||
        url.substr(colon + 1, 2) != "//") {
        return false;
    }
    // colon + 3 skips "://"; the authority ends at the first '/', '?' or '#', or runs to the end.
    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.empty()) {
        return false;
    }
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    // Only user information ("https://user@"): no host.
    if (authority.empty()) {
        return false;
    }
    // For a bracketed IPv6 host the host runs through ']', so "[::1]:8443" gives "[::1]"; with no
    // ']' npos + 1 wraps to 0 and the empty host is refused. Otherwise the host ends at the port's
    // colon.
    const std::string_view host = authority.substr(
        0, authority.front() == '[' ? authority.find(']') + 1 : authority.find(':'));
    return !host.empty() && host != "[" && host != "[]";
}

Result<UpdaterSettings> prepare_settings(const UpdaterConfig& config) {
    if (config.endpoints.empty()) {
        return Err{"Updater does not have any endpoints set."};
    }
    // Every endpoint is checked before the key is parsed, and one insecure endpoint rejects the
    // whole configuration.
    for (const auto& endpoint : config.endpoints) {
        if (!is_secure_url(endpoint)) {
            return Err{std::string(kInsecureEndpoint)};
        }
    }
    auto key = parse_public_key(config.pubkey);
    if (!key) {
        return Err{key.error()};
    }
    return UpdaterSettings{config.endpoints, key.value()};
}

Result<std::optional<AvailableUpdate>> evaluate_release_response(
    int status, std::string_view body, std::string_view running_version,
    const std::vector<std::string>& targets) {
    // 204 means no update is offered; any other status outside 200-299 is an error.
    if (status == 204) {
        return std::optional<AvailableUpdate>{};
    }
    if (status < 200 || status > 299) {
        return Err{std::string(kNoValidRelease)};
    }
    // The third argument turns exceptions off, so a malformed body yields a discarded value
    // instead of throwing.
    const json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return Err{std::string(kNoValidRelease)};
    }
    auto description = parse_release_description(parsed);
    if (!description) {
        return Err{description.error()};
    }
    // The running version is parsed only after the description, so description errors are reported
    // first.
    auto current = parse_version(running_version);
    if (!current) {
        return Err{"invalid running version `" + std::string(running_version) +
                   "`: " + current.error()};
    }
    // Only a strictly newer release is an update; an equal or older one returns "no update" before
    // artifact selection, so a missing platform entry is then no error.
    if (!(description.value().version > current.value())) {
        return std::optional<AvailableUpdate>{};
    }
    auto artifact = select_artifact(description.value(), targets);
    if (!artifact) {
        return Err{artifact.error()};
    }
    // Repeats select_artifact's first-present choice to record the target's name; it stays empty
    // when there is no `platforms` object.
    std::string target;
    if (description.value().platforms) {
        for (const auto& t : targets) {
            if (description.value().platforms->contains(t)) {
                target = t;
                break;
            }
        }
    }
    AvailableUpdate update{description.value().version, current.value(), std::move(target),
                           std::move(artifact.value()), std::move(description.value())};
    return std::optional<AvailableUpdate>(std::move(update));
}

}  // namespace vessa::updater
