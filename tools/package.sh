#!/usr/bin/env bash
# Builds kestrova-viewer and writes its Debian package, kestrova-viewer_<version>_<arch>.deb,
# into OUTDIR (default: the current folder); prints the package's path on the last line.
#   tools/package.sh [amd64|arm64] [OUTDIR]
# amd64 packages the normal build (build/, tools/build.sh normal). arm64 cross-builds
# (build-arm64/, tools/build.sh arm64: Debian's aarch64 compilers, a Debian 12 arm64
# sysroot, the host's Qt tools). Either package's ELF files are checked against its
# architecture (tests/packaging/elf_check.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-amd64}
out=$(cd "${2:-.}" && pwd)

case "$arch" in
amd64) kind=normal dir=$root/build ;;
arm64) kind=arm64 dir=$root/build-arm64 ;;
*)
    echo "usage: $0 [amd64|arm64] [OUTDIR]" >&2
    exit 2
    ;;
esac

bash "$root/tools/build.sh" "$kind"
deb=$(bash "$root/packaging/write-deb.sh" "$dir" "$out")
bash "$root/tests/packaging/elf_check.sh" "$deb"
echo "package: Architecture $(dpkg-deb -f "$deb" Architecture), $(du -h "$deb" | cut -f1)"
echo "$deb"
