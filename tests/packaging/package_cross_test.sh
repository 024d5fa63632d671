#!/usr/bin/env bash
# The Debian package of a cross build, as CPack writes it: its architecture is the build's,
# every ELF file in it is built for that architecture and points at nothing of the build
# machine (elf_check.sh), and its Depends name packages the archive has for that
# architecture: dpkg-shlibdeps's from the sysroot and the plugin packages.
#   package_cross_test.sh BUILD_DIR ARCHITECTURE
set -euo pipefail
build=$1
arch=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "package_cross_test: $*" >&2
    exit 1
}

deb=$("$here/../../packaging/write-deb.sh" "$build" "$work") || fail "cpack failed"
[ "$(basename "$deb")" = "kestrova-viewer_$(dpkg-deb -f "$deb" Version)_$arch.deb" ] || fail "package file named $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture: $(dpkg-deb -f "$deb" Architecture)"
bash "$here/elf_check.sh" "$deb"

depends=$(dpkg-deb -f "$deb" Depends)
echo "package_cross_test: Depends: $depends"
# Libraries the viewer links, found by dpkg-shlibdeps, with versions from their symbols files.
for library in libc6 libqt5core5a libqt5webengine5 libgstreamer1.0-0 libbotan-2-19 libgoogle-glog0v6; do
    grep -qE "(^|, )$library \(>= [^)]+\)" <<<"$depends" || fail "no versioned dependency on $library"
done
grep -q 'gstreamer1.0-plugins-good' <<<"$depends" || fail "the plugin packages are missing from Depends"
# Every name, alternatives included, is a package of the archive for the architecture.
unknown=()
for name in $(sed 's/([^)]*)//g; s/[,|]/\n/g' <<<"$depends" | tr -d '[:blank:]' | sort -u); do
    apt-cache show --no-all-versions "$name:$arch" >/dev/null 2>&1 || unknown+=("$name")
done
[ "${#unknown[@]}" -eq 0 ] || fail "Depends names packages the archive lacks for $arch: ${unknown[*]}"
echo "package_cross_test: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
