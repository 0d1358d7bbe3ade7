#!/usr/bin/env bash
# Installs everything Quillmere needs to build, run and test on Debian 12.
# Idempotent: quick when everything is already present. Runs as root or through sudo.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

apt_packages=(
  build-essential cmake pkg-config ninja-build lld clang-format patch
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
  qt6-declarative-dev libqt6opengl6-dev libgl-dev
  nlohmann-json3-dev libsodium-dev libbrotli-dev libgtest-dev libgmock-dev
  xvfb xauth dbus dbus-x11 xdotool x11-utils openbox libxcb1-dev
  poppler-utils qpdf minisign openssl chromium strace bash-completion
  # the text-quality benchmark: a typesetter for its corpus and a second extractor to compare
  groff mupdf-tools
  fonts-dejavu-core
  # text recognition of scanned pages (the host runs tesseract's command line)
  tesseract-ocr tesseract-ocr-eng
  ca-certificates
)

# `install-deps.sh fuzz` also installs what `make fuzz` needs: clang with libFuzzer and the
# sanitizer runtimes. The tests themselves replay the fuzz corpora without clang.
if [ "${1:-}" = "fuzz" ]; then
  apt_packages+=(clang-14 libclang-rt-14-dev)
fi
# `install-deps.sh clean-install` also installs debootstrap, which `make test-clean-install` uses
# to make a bare Debian 12 root for the .deb.
if [ "${1:-}" = "clean-install" ]; then
  apt_packages+=(debootstrap)
fi

# `install-deps.sh load` also installs stress-ng, which scripts/test-under-load.sh runs beside a
# test layer to find tests that depend on timing.
if [ "${1:-}" = "load" ]; then
  apt_packages+=(stress-ng)
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node and npm: the machine's own when present (its nodejs package brings npm);
# Debian's nodejs otherwise. install-node.sh then makes sure the version is new enough.
if ! command -v npm >/dev/null 2>&1; then
  as_root apt-get install -y -qq --no-install-recommends nodejs npm
fi
"$here/scripts/install-node.sh"

# The PDF host's own packages (pdf.js, and @napi-rs/canvas, which draws pages for text
# recognition), pinned by app/package-lock.json. Optional packages are kept: the canvas package's
# native binary for this platform (@napi-rs/canvas-linux-x64-gnu here) is one of them.
export PATH="$here/.tools/node/bin:$PATH"
# app/patches/<package>+<what>.patch are applied to app/node_modules/<package> after each install
# (speed-ups of pdf.js, the text of annotations). Each names the version it was made for in a
# header line "Made for <package> <version>"; another installed version, or a patch that does not
# apply exactly (no fuzz), stops the install.
stamp="$here/app/node_modules/.quillmere-stamp"
patches_changed() {
  local p
  for p in "$here"/app/patches/*.patch; do [ "$p" -nt "$stamp" ] && return 0; done
  return 1
}
if [ ! -f "$stamp" ] || [ "$here/app/package-lock.json" -nt "$stamp" ] || patches_changed; then
  (cd "$here/app" && npm ci --no-audit --no-fund --loglevel=error)
  for p in "$here"/app/patches/*.patch; do
    [ -f "$p" ] || continue
    package=$(basename "$p" .patch)
    package=${package%%+*}
    made_for=$(sed -n "s/^Made for $package \([0-9][0-9A-Za-z.+-]*[0-9A-Za-z]\).*/\1/p" "$p" | head -n 1)
    installed=$(node -p 'require(process.argv[1]).version' "$here/app/node_modules/$package/package.json")
    if [ -z "$made_for" ]; then
      echo "$p does not name the $package version it was made for (\"Made for $package X.Y.Z\")." >&2
      exit 1
    fi
    if [ "$made_for" != "$installed" ]; then
      echo "$p was made for $package $made_for, but app/package-lock.json installs $installed: update the patch." >&2
      exit 1
    fi
    patch --batch --forward --silent --fuzz=0 -p1 -d "$here/app/node_modules/$package" <"$p" ||
      { echo "$p does not apply to app/node_modules/$package: update the patch." >&2; exit 1; }
  done
  (cd "$here/app" && node -e 'require("@napi-rs/canvas").createCanvas(1, 1)') ||
    { echo "The canvas package's native binary is missing from app/node_modules." >&2; exit 1; }
  touch "$stamp"
fi
if [ -f "$here/tests/package-lock.json" ]; then
  stamp="$here/tests/node_modules/.quillmere-stamp"
  if [ ! -f "$stamp" ] || [ "$here/tests/package-lock.json" -nt "$stamp" ]; then
    # playwright-core drives Debian's Chromium: never a browser download of its own.
    (cd "$here/tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --omit=optional --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
fi
