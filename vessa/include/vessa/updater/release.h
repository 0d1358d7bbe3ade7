#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/context.h"
#include "vessa/result.h"
#include "vessa/updater/date_time.h"
#include "vessa/updater/minisign.h"
#include "vessa/updater/version.h"

namespace vessa::updater {

// Where one installer lies and the text of its minisign signature (Base64 of the signature file).
struct ReleaseArtifact {
    std::string url;
    std::string signature;
};

// A release description ("latest.json") as the release host serves it. Only `version` is
// required. Installer entries are checked when one is picked (select_artifact), so that an entry
// for another platform cannot spoil the description.
struct ReleaseDescription {
    Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date_text;
    std::optional<DateTime> pub_date;
    // `platforms`, when present: target name -> the raw entry.
    std::optional<std::map<std::string, nlohmann::json, std::less<>>> platforms;
    std::optional<std::string> url;        // top-level `url` (a description without platforms)
    std::optional<std::string> signature;  // top-level `signature`
};

// Reads a release description. Fails with "invalid value for `pub_date`: " + reason,
// "invalid value for `version`: " + reason, "the `version` field was not set on the updater
// response", or "invalid type for `{}`: expected …" for a field of the wrong kind.
Result<ReleaseDescription> parse_release_description(const nlohmann::json& description);

// The target names this build looks for, in order: "<os>-<arch>-<installer kind>", then
// "<os>-<arch>" (e.g. "linux-x86_64-stgz", "linux-x86_64").
std::vector<std::string> platform_targets(std::string_view installer_kind);

// The kind of installer this build updates itself with, a build marker of the platform layer:
// "stgz" (the self-extracting installer) on Linux, "nsis" on Windows.
extern const std::string_view kInstallerKind;

// Picks the installer for `targets` (the first present wins). With `platforms`: fails with
// "the platform `{}` was not found in the response `platforms` object" (one target) or "None of
// the fallback platforms `{}` were found in the response `platforms` object" (several, joined
// with ", "). Without `platforms`: the top-level fields, failing with "the `url` field was not
// set on the updater response" or "the `signature` field was not set on the updater response".
// The installer address must be https.
Result<ReleaseArtifact> select_artifact(const ReleaseDescription& description,
                                        const std::vector<std::string>& targets);

// True for an absolute https URL with a host and no spaces or control characters: the one kind
// of address the updater requests (endpoint and installers alike).
bool is_secure_url(std::string_view url);

// The updater configuration made ready for use: the endpoint(s) and the parsed public key.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    PublicKey public_key;
};

// Checks the build settings. Fails with "Updater does not have any endpoints set.", with "The
// configured updater endpoint must use a secure protocol like `https`." or with the public key's
// "invalid public key: …".
Result<UpdaterSettings> prepare_settings(const UpdaterConfig& config);

// A release newer than the running program.
struct AvailableUpdate {
    Version version;
    Version current_version;
    std::string target;  // the `platforms` entry taken; empty for the top-level fields
    ReleaseArtifact artifact;
    ReleaseDescription description;
};

// Decides what one answer of the release host means. 204: no update. Another 2xx status: the
// body is read as a release description; an update is offered only when its version is newer
// than `running_version` in semantic-version order, and only then is the installer entry
// picked. Any other status, a body that is not a JSON object: "Could not fetch a valid release
// JSON from the remote". Field errors keep their own texts.
Result<std::optional<AvailableUpdate>> evaluate_release_response(
    int status, std::string_view body, std::string_view running_version,
    const std::vector<std::string>& targets);

}  // namespace vessa::updater
