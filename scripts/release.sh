#!/usr/bin/env bash
# Makes a release ready to upload: a release build in its own build folder (updates installed,
# the update address and the release public key built in), its packages, a minisign signature
# for each, and the release description the installed copies read.
#
#   scripts/release.sh --base https://example.org/quillmere --key ~/keys/quillmere.key \
#                      --version 1.0.21 [--pub FILE] [--out FOLDER] [--build FOLDER] [--notes TEXT]
#
# The secret key stays where it is: only its path goes to minisign, which asks for its password
# on the terminal itself (once per file signed). The public key is the .pub beside the .key
# unless --pub names it; every signature is checked against it before anything is written out.
#
# The output folder mirrors the release host under --base:
#   releases/download/VERSION/quillmere-VERSION-linux-x86_64.sh (+ .minisig)
#   releases/download/VERSION/quillmere_VERSION_amd64.deb (+ .minisig)
#   releases/download/VERSION/quillmere-VERSION-windows-x86_64-setup.exe (+ .minisig)
#   releases/latest/download/latest.json     what the installed copies ask for
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
base= key= pub= version= out= build= notes=

fail() {
  echo "release: $*" >&2
  exit 1
}

while [ $# -gt 0 ]; do
  case "$1" in
    --base | --key | --pub | --version | --out | --build | --notes)
      [ $# -ge 2 ] || fail "$1 needs a value"
      declare "${1#--}=$2"
      shift 2 ;;
    *) fail "unknown argument $1 (see the head of scripts/release.sh)" ;;
  esac
done

[ -n "$base" ] && [ -n "$key" ] && [ -n "$version" ] ||
  fail "--base, --key and --version are required"
base=${base%/}
# Installed copies fetch from here, and only over https; the address goes into a build setting and
# a JSON file, so it is held to plain URL characters.
[[ $base =~ ^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~%/-]*)?$ ]] ||
  fail "the base address must be https://host[:port][/path] with plain URL characters: $base"
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "the version must be x.y.z: $version"
[ -f "$key" ] || fail "no secret key file at $key"
key=$(realpath "$key")
case "$key/" in
  "$here"/*) fail "the secret key must live outside the source tree, not at $key" ;;
esac
if [ -z "$pub" ]; then
  pub="${key%.key}.pub"
  [ "$pub" != "$key" ] && [ -f "$pub" ] ||
    fail "no public key beside $key (expected ${key%.key}.pub); name it with --pub"
fi
[ -f "$pub" ] || fail "no public key file at $pub"
head -c 19 "$pub" | grep -q '^untrusted comment: ' || fail "$pub is not a minisign public key"
command -v minisign >/dev/null || fail "minisign is not installed (scripts/install-deps.sh)"

build=$(realpath -m "${build:-$here/build-release}")
out=$(realpath -m "${out:-$here/release-$version}")
endpoint="$base/releases/latest/download/latest.json"
download="releases/download/$version"

echo "Release $version for $base"
echo "  build folder: $build"
echo "  output folder: $out"
echo "  public key: $pub"

# A release build: updates installed, address and key built in, no tests. Optimised as the tested
# builds are (-O2; GCC 12 gives false -Wrestrict warnings at -O3); the packages are stripped.
cmake -S "$here" -G Ninja -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_WERROR=ON \
  -DQUILLMERE_BUILD_TESTS=OFF -DQUILLMERE_RELEASE_BUILD=ON -DQUILLMERE_VERSION="$version" \
  -DQUILLMERE_UPDATER_ENDPOINT="$endpoint" \
  -DQUILLMERE_UPDATER_PUBKEY="$(base64 -w0 <"$pub")" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target quillmere quillmere_icons quillmere_help_files
rm -rf "$build/packages"
(cd "$build" && cpack --config CPackConfig.cmake -B "$build/packages" >/dev/null)

# The Windows installer: the same settings cross-built for Windows (its own build folder beside
# this one), packaged with NSIS into the same packages folder.
windows_build="$build-windows"
JOBS="${JOBS:-$(nproc)}" "$here/scripts/build-windows.sh" "$build" "$windows_build" \
  -DQUILLMERE_RELEASE_BUILD=ON -DQUILLMERE_VERSION="$version" \
  -DQUILLMERE_UPDATER_ENDPOINT="$endpoint" -DQUILLMERE_UPDATER_PUBKEY="$(base64 -w0 <"$pub")"
"$here/scripts/package-windows.sh" --build "$windows_build" --version "$version" \
  --out "$build/packages" >/dev/null

artifacts=("quillmere-$version-linux-x86_64.sh" "quillmere_${version}_amd64.deb"
           "quillmere-$version-windows-x86_64-setup.exe")
rm -rf "$out.partial"
mkdir -p "$out.partial/$download" "$out.partial/releases/latest/download"
for name in "${artifacts[@]}"; do
  [ -f "$build/packages/$name" ] || fail "the build made no $name"
  cp "$build/packages/$name" "$out.partial/$download/$name"
  echo "Signing $name"
  minisign -S -s "$key" -m "$out.partial/$download/$name" -x "$out.partial/$download/$name.minisig" \
    -t "file:$name version:$version"
  minisign -V -q -p "$pub" -m "$out.partial/$download/$name" \
    -x "$out.partial/$download/$name.minisig" ||
    fail "the signature of $name does not match $pub: is it the secret key's public key?"
done

# The release description: what installed copies update with, per target (Linux: the
# self-extracting installer; Windows: the NSIS installer).
installer="${artifacts[0]}" windows_installer="${artifacts[2]}"
PUB_DATE=$(date -u +%Y-%m-%dT%H:%M:%SZ) VERSION="$version" NOTES="$notes" \
  URL="$base/$download/$installer" SIGNATURE_FILE="$out.partial/$download/$installer.minisig" \
  WINDOWS_URL="$base/$download/$windows_installer" \
  WINDOWS_SIGNATURE_FILE="$out.partial/$download/$windows_installer.minisig" \
  node -e '
    const fs = require("fs");
    const e = process.env;
    const entry = (url, file) => ({ url, signature: fs.readFileSync(file, "utf8") });
    const description = {
      version: e.VERSION,
      ...(e.NOTES ? { notes: e.NOTES } : {}),
      pub_date: e.PUB_DATE,
      platforms: {
        "linux-x86_64-stgz": entry(e.URL, e.SIGNATURE_FILE),
        "windows-x86_64-nsis": entry(e.WINDOWS_URL, e.WINDOWS_SIGNATURE_FILE),
      },
    };
    process.stdout.write(JSON.stringify(description, null, 2) + "\n");
  ' >"$out.partial/releases/latest/download/latest.json"
cp "$out.partial/releases/latest/download/latest.json" "$out.partial/$download/latest.json"

rm -rf "$out"
mv "$out.partial" "$out"
echo "Release $version is ready in $out: upload its contents to $base"
(cd "$out" && find . -type f | sort | sed 's|^\./|  |')
