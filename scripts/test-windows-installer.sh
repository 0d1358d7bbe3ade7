#!/usr/bin/env bash
# The Windows installer under Wine (part of make test-windows): made once from the Windows build
# (scripts/package-windows.sh), run silently into a fresh Wine prefix, the installed
# `quillmere.exe --version` and `convert` run from the install folder with the bundled node.exe
# (no Node on PATH), then uninstalled: afterwards the user's folder holds what it held before
# plus the user's own files (settings, outputs), and the registry keeps none of the program's
# keys. Usage: test-windows-installer.sh <windows build folder> [--installer FILE] [--prefix DIR]
#   --installer  an installer made from that build already (package-windows.sh --quick)
#   --prefix     a fresh Wine prefix made already by `test-windows-installer.sh --make-prefix DIR`
# (make test-windows makes both while other work runs).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
wine64=/usr/lib/wine/wine64

# A fresh 64-bit prefix (its own registry and user folder, its own wineserver), set to Windows 10
# as Node 22 requires.
make_prefix() {
  WINEPREFIX="$1" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    "$wine64" wineboot --init >/dev/null 2>&1
  WINEPREFIX="$1" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    "$wine64" winecfg /v win10 >/dev/null 2>&1
  WINEPREFIX="$1" wineserver -w
}
if [ "${1:-}" = --make-prefix ]; then
  make_prefix "${2:?prefix folder}"
  exit 0
fi

build=$(realpath "${1:?windows build folder}")
shift
installer= prefix=
while [ $# -gt 0 ]; do
  case "$1" in
    --installer) installer=$(realpath "${2:?installer file}"); shift 2 ;;
    --prefix) prefix=$(realpath "${2:?prefix folder}"); shift 2 ;;
    *) echo "test-windows-installer: unknown argument $1" >&2; exit 2 ;;
  esac
done
start=$(date +%s)

work=$(mktemp -d)
cleanup() {
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failed=0
check() {  # description, condition
  if eval "$2"; then echo "  ok: $1"; else echo "  FAILED: $1"; failed=1; fi
}
# Polls a condition every half second until it holds or the deadline (seconds) passes.
wait_for() {  # deadline condition
  local until=$(($(date +%s) + $1))
  while ! eval "$2"; do
    [ "$(date +%s)" -lt "$until" ] || return 1
    sleep 0.5
  done
}

if [ -z "$installer" ]; then
  installer=$("$here/scripts/package-windows.sh" --build "$build" --out "$work/packages" \
    --quick | tail -n 1)
fi
packaged=$(date +%s)
echo "installer: $(basename "$installer"), $(stat -c %s "$installer") bytes"

# The fresh prefix (no Node on the programs' PATH); a prepared one is moved in, and so removed
# with the rest at the end.
if [ -n "$prefix" ]; then
  mv "$prefix" "$work/prefix"
else
  make_prefix "$work/prefix"
fi
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
prefix_made=$(date +%s)

users="$WINEPREFIX/drive_c/users"
user_dir=$(find "$users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
local_app_data="$user_dir/AppData/Local"
install_dir="$local_app_data/Programs/Quillmere"
start_menu="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
app_id=$(node -e 'console.log(require(process.argv[1]).identity.identifier)' "$here/app/vessa.conf.json")
version=$(node -e 'console.log(require(process.argv[1]).identity.version)' "$here/app/vessa.conf.json")
uninstall_key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$app_id"
run_key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
winpath() { echo "Z:${1//\//\\}"; }
# What the user folder holds, less the temporary folders (the uninstaller runs from a copy of
# itself there, which Windows removes at the next start).
snapshot() { (cd "$users" && find . \( -path '*/AppData/Local/Temp' -o -path './*/Temp' \) -prune -o -print | LC_ALL=C sort); }
snapshot >"$work/before"

echo "> setup.exe /S"
set +e
"$wine64" "$installer" /S
status=$?
set -e
installed=$(date +%s)
check "the silent install ends with status 0" '[ $status -eq 0 ]'
check "the program, node.exe and its licence are in %LOCALAPPDATA%\\Programs\\Quillmere" \
  '[ -f "$install_dir/quillmere.exe" ] && [ -f "$install_dir/node.exe" ] && [ -f "$install_dir/node-LICENSE.txt" ]'
check "the PDF host and its packages are there, development packages and Linux binaries not" \
  '[ -f "$install_dir/sidecar/host.mjs" ] && [ -f "$install_dir/node_modules/pdfjs-dist/package.json" ] &&
   [ -d "$install_dir/node_modules/@napi-rs/canvas-win32-x64-msvc" ] &&
   [ ! -e "$install_dir/node_modules/@napi-rs/canvas-linux-x64-gnu" ] && [ ! -e "$install_dir/node_modules/.bin" ]'
check "a Start-menu entry" '[ -f "$start_menu/Quillmere.lnk" ]'
reg_output=$("$wine64" reg query "$uninstall_key" 2>&1 | tr -d '\r' || true)
check "the uninstaller is registered under the user's Uninstall key" \
  'grep -q "DisplayVersion.*$version" <<<"$reg_output" && grep -qi "UninstallString.*uninstall.exe" <<<"$reg_output"'

# The installed program, run from its place; its Node is the bundled one, there being none on PATH.
exe="$install_dir/quillmere.exe"
run() {  # prints the command and its output; keeps the status in $status
  echo "> quillmere.exe $*"
  set +e
  output=$("$wine64" "$exe" "$@" 2>&1)
  status=$?
  set -e
  printf '%s\n' "$output" | tr -d '\r'
  echo "(status $status)"
}
run --version
check "--version names the packaged version" '[ $status -eq 0 ] && grep -q "$version" <<<"$output"'

pdfs="$user_dir/Documents/pdfs" outputs="$user_dir/Documents/Quillmere"
mkdir -p "$pdfs"
node "$here/tests/fixtures/make-pdfs.mjs" "$pdfs" >/dev/null
expected=$(node -e 'const e=require(process.argv[1]);process.stdout.write(e["one-page.pdf"].text)' \
  "$pdfs/expected.json")
run convert -o "$(winpath "$outputs")" "$(winpath "$pdfs/one-page.pdf")"
check "convert writes the text with the bundled Node" \
  '[ $status -eq 0 ] && [ "$(cat "$outputs/one-page.txt" 2>/dev/null)" = "$expected" ]'
check "the PDF host keeps its compiled code in %LOCALAPPDATA%\\quillmere\\node-compile-cache" \
  '[ -n "$(ls -A "$local_app_data/quillmere/node-compile-cache" 2>/dev/null)" ]'

# The user's own files, which the uninstaller leaves alone: a settings file, and start at login.
settings_dir="$user_dir/AppData/Roaming/$app_id"
mkdir -p "$settings_dir"
echo '{"opacity":1}' >"$settings_dir/quillmere-settings.json"
"$wine64" reg add "$run_key" /v "$app_id" /t REG_SZ /d "\"$(winpath "$exe")\" --start-minimised" /f >/dev/null 2>&1

echo "> uninstall.exe /S"
uninstalled_at=$(date +%s)
set +e
"$wine64" "$install_dir/uninstall.exe" /S
status=$?
set -e
# The uninstaller runs on from a copy of itself in the temporary folder: wait for its work.
gone() { [ ! -e "$install_dir" ] && [ ! -e "$start_menu/Quillmere.lnk" ]; }
check "the uninstaller starts with status 0" '[ $status -eq 0 ]'
check "the install folder and the Start-menu entry go" 'wait_for 120 gone'
wineserver -w
uninstalled=$(date +%s)
reg_output=$("$wine64" reg query "$uninstall_key" 2>&1 | tr -d '\r' || true)
check "the Uninstall key goes" '! grep -qi "DisplayVersion" <<<"$reg_output"'
reg_output=$("$wine64" reg query "$run_key" 2>&1 | tr -d '\r' || true)
check "the start-at-login value goes" '! grep -qF "$app_id" <<<"$reg_output"'
snapshot >"$work/after"
# The user's files: the PDFs, the outputs and the settings; and the PDF host's compile cache,
# which Node writes under %LOCALAPPDATA% when the program runs (not laid out by the installer, so
# not the uninstaller's to remove).
left=$(LC_ALL=C comm -13 "$work/before" "$work/after" | grep -v -e "/Documents/pdfs" \
  -e "/Documents/Quillmere" -e "/AppData/Roaming/$app_id" -e "/AppData/Local/quillmere" || true)
check "nothing is left but the user's files" '[ -z "$left" ]'
[ -z "$left" ] || printf 'left behind:\n%s\n' "$left"
check "the user's settings and outputs stay" \
  '[ -f "$settings_dir/quillmere-settings.json" ] && [ -f "$outputs/one-page.txt" ]'

end=$(date +%s)
echo "test-windows-installer: installer made in $((packaged - start)) s, fresh prefix" \
     "$((prefix_made - packaged)) s, install $((installed - prefix_made)) s, runs" \
     "$((uninstalled_at - installed)) s, uninstall $((uninstalled - uninstalled_at)) s"
exit $failed
