#!/usr/bin/env bash
# Proves the .deb on a Debian 12 that has nothing else: makes a minimal root with debootstrap
# (bookworm, from the Debian registry), installs the package there with apt-get (which must
# bring every library it needs), runs the installed `quillmere preview` as an ordinary user on a
# generated PDF and checks the text, then removes the package and checks that nothing of it is
# left. Needs root (debootstrap, chroot, mounts).
#   scripts/check-clean-install.sh BUILD_FOLDER
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: check-clean-install.sh BUILD_FOLDER}" && pwd)
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

debs=("$build"/packages/quillmere_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || {
  echo "expected one package in $build/packages (make package first)" >&2
  exit 1
}
deb=${debs[0]}
[ "$(id -u)" -eq 0 ] || { echo "check-clean-install.sh needs root" >&2; exit 1; }

root=$(mktemp -d "$build/clean-root.XXXXXX")
chmod 0755 "$root"  # a root folder every user can enter, as / is
cleanup() {
  for m in proc dev/pts dev; do
    mountpoint -q "$root/$m" && umount -l "$root/$m"
  done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

step "debootstrap --variant=minbase bookworm ($mirror)"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
  { tail -20 "$root.log" >&2; exit 1; }
rm -f "$root.log"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

# What a fresh system holds, to compare with after removal (apt's and dpkg's own records aside).
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./var/lib/apt \
    -o -path ./var/lib/dpkg -o -path ./var/cache -o -path ./var/log -o -path ./tmp \
    -o -path ./etc/ld.so.cache -o -path ./run \) -prune -o -print | sort)
}

step "apt-get install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
in_root apt-get update -qq
before_install=$(mktemp)
trap 'rm -f "$before_install" "$before_install.after"; cleanup' EXIT
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  ca-certificates >/dev/null'
snapshot >"$before_install"
in_root sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  /tmp/$(basename "$deb")" | grep -E '^(Setting up|[0-9]+ upgraded)' | tail -3
in_root dpkg -s quillmere | grep -E '^(Version|Depends):'

step "quillmere preview, as an unprivileged user with no set-up"
node "$here/tests/fixtures/make-pdfs.mjs" "$root/tmp/pdfs" >/dev/null
expected=$(node -e '
  const e = require(process.argv[1])["one-page.pdf"].text;
  process.stdout.write(e.endsWith("\n") ? e : e + "\n");' "$root/tmp/pdfs/expected.json")
chmod -R a+rX "$root/tmp/pdfs"
got=$(chroot --userspec=65534:65534 "$root" env -i PATH=/usr/bin:/bin HOME=/tmp LANG=C.UTF-8 \
  quillmere preview /tmp/pdfs/one-page.pdf)
printf '%s\n' "$got"
[ "$got" = "${expected%$'\n'}" ] || { echo "FAIL: the text differs from: $expected" >&2; exit 1; }
in_root quillmere --version
in_root test -f /usr/share/man/man1/quillmere.1
in_root test -f /usr/share/bash-completion/completions/quillmere
echo "the text, the manual page and the completion are there"

step "apt-get remove quillmere"
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq quillmere >/dev/null'
in_root apt-get autoremove --purge -y -qq >/dev/null
snapshot >"$before_install.after"
if ! diff "$before_install" "$before_install.after"; then
  echo "FAIL: removing the package left the files above (> left behind, < gone)" >&2
  exit 1
fi
echo "nothing left behind"
step "clean install passed"
