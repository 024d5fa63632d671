#!/usr/bin/env bash
# Makes the Debian 12 arm64 sysroot the cross build compiles and links against and the
# emulated tests run in: the arm64 development packages tools/setup-debian.sh installs for
# amd64, and what the display-free tests load at run time, with their dependencies,
# extracted into a folder (not installed: several of them cannot be installed next to
# their amd64 versions). A dpkg database of the sysroot's own lets dpkg-shlibdeps name the
# packages its libraries come from; its file lists hold the paths inside the sysroot.
# Absolute symlinks are made relative, so nothing in the sysroot points at the host.
#
# Prints the sysroot's path; what it does goes to standard error. Needs
# `dpkg --add-architecture arm64` and an `apt-get update` after it (tools/setup-debian.sh
# does both). The downloaded packages and the finished sysroot are kept under
# $HOME/.cache/kestrova-sysroot-arm64; the sysroot is made again only when the package
# list or the way it is made changes. Its path stays the same, so ccache's results for the
# cross build stay valid.
set -euo pipefail

packages=(
    # C and C++ runtime and headers
    libc6-dev libstdc++-12-dev
    # Qt 5.15
    qtbase5-dev qtdeclarative5-dev qtquickcontrols2-5-dev qtwebengine5-dev qtmultimedia5-dev libqt5svg5-dev
    # GStreamer
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
    # libraries
    libgoogle-glog-dev libgflags-dev libzstd-dev libsystemd-dev libbotan-2-dev libp11-kit-dev
    libmicrohttpd-dev libkf5networkmanagerqt-dev libcurl4-openssl-dev
    # tests
    googletest libgtest-dev libgmock-dev
    # what the emulated tests load: QML modules, the checker's GStreamer plugins (H.264 from libav), the
    # PKCS#11 modules of SoftHSM2, opencryptoki and OpenSC
    qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-controls2 qml-module-qtquick-layouts
    qml-module-qtgraphicaleffects gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
    softhsm2 libopencryptoki0 opensc-pkcs11 libpcsclite1
)

# Raised when the steps below change what a sysroot holds.
layout=2
cache=${KESTROVA_SYSROOT_CACHE:-$HOME/.cache/kestrova-sysroot-arm64}
key=$(printf '%s\n' "layout $layout" "${packages[@]}" | sha256sum | cut -c1-16)
sysroot=$cache/sysroot
if [ "$(cat "$sysroot/.complete" 2>/dev/null)" = "$key" ]; then
    echo "sysroot: cached" >&2
    echo "$sysroot"
    exit 0
fi

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "sysroot: arm64 is no foreign architecture here (dpkg --add-architecture arm64, then apt-get update)" >&2
    exit 1
fi

start=$(date +%s)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$cache/debs/partial" "$cache/apt"
touch "$work/status"
# apt as if it ran on an empty arm64 machine: every dependency resolved from the archive,
# nothing of the host counted as present.
apt_opts=(
    -o APT::Architecture=arm64 -o APT::Architectures=arm64
    -o Dir::State::status="$work/status" -o Dir::State::extended_states="$work/extended_states"
    -o Dir::Cache="$cache/apt" -o Dir::Cache::archives="$cache/debs"
    -o APT::Install-Recommends=false -o APT::Sandbox::User=root -o Debug::NoLocking=true
)
apt-get "${apt_opts[@]}" -s install "${packages[@]}" >"$work/plan.txt"
# "Inst libfoo1 (1.2-3 Debian:12.8/stable [arm64])"
awk '/^Inst /{print $2, substr($3, 2)}' "$work/plan.txt" >"$work/selected.txt"
[ -s "$work/selected.txt" ] || { cat "$work/plan.txt" >&2; echo "sysroot: apt selected nothing" >&2; exit 1; }
apt-get "${apt_opts[@]}" -qq -y --download-only install "${packages[@]}" >"$work/download.txt" 2>&1 \
    || { cat "$work/download.txt" >&2; echo "sysroot: download failed" >&2; exit 1; }

tmp=$sysroot.partial
rm -rf "$tmp"
admin=$tmp/var/lib/dpkg
mkdir -p "$tmp" "$admin/info"
echo 1 >"$admin/info/format"
: >"$admin/status"
while read -r name version; do
    deb=$(ls "$cache/debs/${name}_${version//:/%3a}_"*.deb 2>/dev/null | head -1 || true)
    [ -n "$deb" ] || { echo "sysroot: no download for $name $version" >&2; exit 1; }
    dpkg-deb -x "$deb" "$tmp"
    fields=$(dpkg-deb -f "$deb")
    info=$name
    grep -qx 'Multi-Arch: same' <<<"$fields" && info=$name:arm64
    awk '{print} /^Package: /{print "Status: install ok installed"}' <<<"$fields" >>"$admin/status"
    echo >>"$admin/status"
    dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./||' -e 's|/$||' -e '/^$/d' -e "s|^|$tmp/|" \
        >"$admin/info/$info.list"
    mkdir "$work/control"
    dpkg-deb -e "$deb" "$work/control"
    for part in shlibs symbols; do
        [ -f "$work/control/$part" ] && cp "$work/control/$part" "$admin/info/$info.$part"
    done
    rm -rf "$work/control"
done <"$work/selected.txt"
# The file lists name the sysroot's final path.
sed -i "s|^$tmp/|$sysroot/|" "$admin/info/"*.list

# /usr/lib/aarch64-linux-gnu/libfoo.so -> /lib/aarch64-linux-gnu/libfoo.so.1 would lead the
# linker to the host's file.
find "$tmp" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    ln -sfn "$(realpath -ms --relative-to="$(dirname "$link")" "$tmp$target")" "$link"
done
# What maintainer scripts would have done: BLAS and LAPACK (libavcodec needs them) are
# reached through update-alternatives' links.
for alternative in blas lapack; do
    for library in "$tmp/usr/lib/aarch64-linux-gnu/$alternative/"lib*.so.*; do
        [ -e "$library" ] || continue
        ln -sfn "$alternative/$(basename "$library")" "$tmp/usr/lib/aarch64-linux-gnu/$(basename "$library")"
    done
done
if find "$tmp" -type l -lname '/*' | grep -q .; then
    echo "sysroot: absolute symlinks left" >&2
    exit 1
fi

echo "$key" >"$tmp/.complete"
rm -rf "$sysroot"
mv "$tmp" "$sysroot"
echo >&2 "sysroot: $(wc -l <"$work/selected.txt") packages, $(du -sh "$sysroot" | cut -f1), in $(($(date +%s) - start)) s"
echo "$sysroot"
