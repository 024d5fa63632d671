#!/usr/bin/env bash
# The Debian package in a clean Debian 12 root made by Debian's own mmdebstrap: apt must
# find every dependency in the archive (nothing the build machine happens to have), and
# the packaged programs must run there: the viewer's --version, kestrova-predicate, and
# kestrova-check on the demo. Needs root and the Debian archive; skipped (77) without
# root or mmdebstrap.
set -euo pipefail
build=$1
source_dir=$2
mirror=${KESTROVA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
if [ "$(id -u)" -ne 0 ] || ! command -v mmdebstrap >/dev/null; then
    echo "cleanroot_test: needs root and mmdebstrap; skipped"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "cleanroot_test: $*" >&2
    exit 1
}

deb=$("$source_dir/packaging/write-deb.sh" "$build" "$work") || fail "cpack failed"
start=$(date +%s)
# Recommends stay out: what the package needs must be in Depends.
mmdebstrap --variant=apt --quiet \
    --customize-hook="copy-in $deb /tmp" \
    --customize-hook="copy-in $source_dir/examples/demo /tmp" \
    --customize-hook='chroot "$1" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /tmp/'"$(basename "$deb")" \
    --customize-hook='chroot "$1" env -i PATH=/usr/bin:/bin kestrova-viewer --version > "$1/tmp/version.txt"' \
    --customize-hook='chroot "$1" env -i PATH=/usr/bin:/bin kestrova-predicate compile "weekday in mon..fri and time in 09:00..17:00" --label office > "$1/tmp/predicate.txt"' \
    --customize-hook='chroot "$1" env -i PATH=/usr/bin:/bin HOME=/tmp sh -c "kestrova-check /tmp/demo > /tmp/check.txt 2>&1; echo \$? > /tmp/check-status.txt"' \
    --customize-hook="sync-out /tmp $work/out" \
    bookworm "$work/root" "$mirror" >"$work/mmdebstrap.log" 2>&1 || { tail -40 "$work/mmdebstrap.log"; fail "the package did not install into a clean root"; }
echo "cleanroot_test: clean root with the package in $(($(date +%s) - start)) s"

grep -qx "kestrova-viewer $(dpkg-deb -f "$deb" Version)" "$work/out/version.txt" || fail "--version: $(cat "$work/out/version.txt")"
grep -q ' #office$' "$work/out/predicate.txt" || fail "kestrova-predicate: $(cat "$work/out/predicate.txt")"
# The demo's media are made by its script, which this test does not run: the checker must
# run through and report (status 0 plays, 1 with warnings, 2 broken), never crash.
status=$(cat "$work/out/check-status.txt")
[ "$status" -le 2 ] || { cat "$work/out/check.txt"; fail "kestrova-check ended with status $status"; }
grep -q 'error(s), [0-9]* warning(s): ' "$work/out/check.txt" || { cat "$work/out/check.txt"; fail "kestrova-check reported nothing"; }
echo "cleanroot_test: --version, kestrova-predicate and kestrova-check (status $status) ran in the clean root"
