#!/usr/bin/env bash
# make test-windows: cross-builds the Qt-free core, its tests and the command line for Windows
# (cmake/toolchains/mingw-w64.cmake), runs the tests under Wine with one persistent wineserver,
# then runs `quillmere.exe collect`, `preview` and `convert -o` end to end on generated PDFs with
# the Windows Node. Usage: test-windows.sh <native build folder> <windows build folder> <jobs>
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
native_build=${1:?native build folder}
build=${2:?windows build folder}
jobs=${3:-2}
start=$(date +%s)

# QUILLMERE_WINDOWS_SYSROOT, QUILLMERE_WINDOWS_NODE, QUILLMERE_WINEPREFIX, QUILLMERE_WEBVIEW2_SDK,
# QUILLMERE_WEBVIEW2_MISSING
eval "$("$here/scripts/install-deps-windows.sh" | tail -n 1)"

# The window (Win32 + WebView2) needs the WebView2 SDK; without it only the window's build and
# tests are skipped, with the reason.
if [ -n "$QUILLMERE_WEBVIEW2_SDK" ]; then
  window_flags=(-DQUILLMERE_BUILD_GUI=ON "-DQUILLMERE_WEBVIEW2_SDK=$QUILLMERE_WEBVIEW2_SDK")
else
  window_flags=(-DQUILLMERE_BUILD_GUI=OFF -DQUILLMERE_WEBVIEW2_SDK=)
  echo "test-windows: SKIPPED the window's Windows build and tests: $QUILLMERE_WEBVIEW2_MISSING" >&2
fi
# Wine draws the window's tests on an X display: a private virtual one, for the whole run (Wine's
# desktop process, started by the first program, keeps the display it was started with).
if [ -n "$QUILLMERE_WEBVIEW2_SDK" ] && [ -z "${QUILLMERE_TEST_WINDOWS_XVFB:-}" ]; then
  export QUILLMERE_TEST_WINDOWS_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$@"
fi

export WINEPREFIX="$QUILLMERE_WINEPREFIX" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The Windows Node is the only node the Windows programs find on their PATH.
node_dir_unix=$(dirname "$QUILLMERE_WINDOWS_NODE")
export WINEPATH="Z:${node_dir_unix//\//\\}"

context_gen="$native_build/tools/vessa-context-gen"
[ -x "$context_gen" ] || { echo "test-windows: build the native tree first ($context_gen)" >&2; exit 1; }

# The installer test's fresh Wine prefix is made meanwhile (it waits mostly on Wine's start-up).
work=$(mktemp -d)
trap 'wait; rm -rf "$work"' EXIT
"$here/scripts/test-windows-installer.sh" --make-prefix "$work/installer-prefix" \
  >"$work/installer-prefix.log" 2>&1 &
installer_prefix_job=$!

# A compile cache when the machine has one (ccache; a clean CI machine has none).
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S "$here" -B "$build" -G Ninja "${launcher[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchains/mingw-w64.cmake" \
  -DQUILLMERE_WINDOWS_SYSROOT="$QUILLMERE_WINDOWS_SYSROOT" \
  -DQUILLMERE_CONTEXT_GEN="$(cd "$(dirname "$context_gen")" && pwd)/vessa-context-gen" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O0 -DNDEBUG" -DQUILLMERE_PCH=ON \
  "${window_flags[@]}" -DQUILLMERE_WERROR=ON >/dev/null

# One wineserver for every test, stopped at the end whatever happens.
wineserver -p 2>/dev/null || true  # one may run already for this prefix
trap 'wineserver -k 2>/dev/null || true; wait; rm -rf "$work"' EXIT
# The first program of a session starts Wine's own services and can outlive its work by minutes;
# a warm-up takes that during the build, before any test is timed.
timeout 300 /usr/lib/wine/wine64 cmd.exe /c exit >/dev/null 2>&1 &
warm_up_job=$!

nice cmake --build "$build" -j "$jobs"
built=$(date +%s)
wait "$warm_up_job" || true

# The installer is made from this build while the tests run.
"$here/scripts/package-windows.sh" --build "$build" --out "$work/packages" --quick \
  >"$work/package.log" 2>&1 &
package_job=$!

ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
tested=$(date +%s)

# The command line end to end, installed as on Windows: the executable with sidecar/ and
# node_modules/ beside it (its resource folder).
mkdir -p "$work/app/sidecar" "$work/pdfs" "$work/out" "$work/home"
cp "$build/quillmere.exe" "$work/app/"
cp "$here"/app/sidecar/*.mjs "$work/app/sidecar/"
ln -s "$here/app/node_modules" "$work/app/node_modules"
node "$here/tests/fixtures/make-pdfs.mjs" "$work/pdfs" >/dev/null
winpath() { echo "Z:${1//\//\\}"; }
exe="$work/app/quillmere.exe"

run() {  # prints the command and its output; keeps the status in $status
  echo "> quillmere.exe $*"
  set +e
  output=$(/usr/lib/wine/wine64 "$exe" "$@" 2>&1)
  status=$?
  set -e
  printf '%s\n' "$output" | tr -d '\r'
  echo "(status $status)"
}

failed=0
check() {  # description, condition
  if eval "$2"; then echo "  ok: $1"; else echo "  FAILED: $1"; failed=1; fi
}

run collect "$(winpath "$work/pdfs")"
check "collect lists the generated PDFs" '[ $status -eq 0 ] && grep -q "one-page.pdf" <<<"$output"'

run preview "$(winpath "$work/pdfs/one-page.pdf")"
expected=$(node -e 'const e=require(process.argv[1]);process.stdout.write(e["one-page.pdf"].text)' \
  "$work/pdfs/expected.json")
check "preview prints the PDF's text" '[ $status -eq 0 ] && [ "$(tr -d "\r" <<<"$output")" = "$expected" ]'

run convert -o "$(winpath "$work/out")" "$(winpath "$work/pdfs/one-page.pdf")" "$(winpath "$work/pdfs/cjk.pdf")"
check "convert writes one-page.txt in the output folder" \
  '[ $status -eq 0 ] && [ "$(cat "$work/out/one-page.txt")" = "$expected" ]'
cjk=$(node -e 'const e=require(process.argv[1]);process.stdout.write(e["cjk.pdf"].text)' \
  "$work/pdfs/expected.json")
check "convert keeps CJK text" '[ "$(cat "$work/out/cjk.txt")" = "$cjk" ]'
check "nothing lands beside the PDFs" '[ ! -e "$work/pdfs/one-page.txt" ]'

# The GUI-subsystem program from the command interpreter: its lines and its status reach cmd.
if [ -n "$QUILLMERE_WEBVIEW2_SDK" ]; then
  mkdir -p "$work/out2"
  echo "> cmd /c quillmere.exe convert -o … one-page.pdf & echo status %errorlevel%"
  set +e
  output=$(/usr/lib/wine/wine64 cmd /c "$(winpath "$exe") convert -o $(winpath "$work/out2") $(winpath "$work/pdfs/one-page.pdf") & echo status %errorlevel%" 2>&1 | tr -d '\r')
  set -e
  printf '%s\n' "$output"
  check "cmd /c convert prints its lines and status 0" \
    'grep -q "one-page" <<<"$output" && grep -q "^status 0" <<<"$output" && [ -e "$work/out2/one-page.txt" ]'
fi

# The installer: made from this build, installed silently into a fresh prefix, run, uninstalled.
commands_done=$(date +%s)
if wait "$package_job" && wait "$installer_prefix_job"; then
  "$here/scripts/test-windows-installer.sh" "$build" --installer "$(tail -n 1 "$work/package.log")" \
    --prefix "$work/installer-prefix" || failed=1
else
  echo "  FAILED: making the installer or its fresh prefix" >&2
  cat "$work/package.log" "$work/installer-prefix.log" >&2
  failed=1
fi
echo "test-windows: installer layer $(($(date +%s) - commands_done)) s"

end=$(date +%s)
echo "test-windows: build $((built - start)) s, tests under Wine $((tested - built)) s," \
     "command line $((commands_done - tested)) s"
exit $failed
