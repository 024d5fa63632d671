#!/usr/bin/env bash
# Writes the Debian package of a configured and built tree with CPack into OUTDIR and
# prints its path; with CPack's log when it fails.
#   write-deb.sh BUILD_DIR OUTDIR
set -euo pipefail
build=$1
out=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log 2>&1); then
    cat "$work/cpack.log" >&2
    echo "write-deb: cpack failed for $build" >&2
    exit 1
fi
deb=$(ls "$work"/kestrova-viewer_*.deb)
mv "$deb" "$out/"
echo "$out/$(basename "$deb")"
