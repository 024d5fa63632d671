#!/usr/bin/env bash
# Installs every Debian 12 package kestrova-viewer needs to build, run and test.
# Idempotent: a second run only confirms what is there. Run as root.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build ccache pkg-config git clang libclang-rt-14-dev
    # Qt 5.15 and its QML modules
    qtbase5-dev qtdeclarative5-dev qtquickcontrols2-5-dev qtwebengine5-dev qtmultimedia5-dev libqt5svg5-dev
    qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-controls2 qml-module-qtquick-layouts
    qml-module-qtwebengine qml-module-qtmultimedia qml-module-qttest qml-module-qtgraphicaleffects
    libqt5multimedia5-plugins qttools5-dev-tools
    # Wayland sessions: Qt's platform plugin, the kiosk compositor (cage, which needs
    # Xwayland), and weston's headless output for the tests
    qtwayland5 cage xwayland weston
    # picture formats beyond Qt's own: WebP, TIFF, TGA (Qt), AVIF, HEIF/HEIC, JPEG XL and more (KDE)
    qt5-image-formats-plugins kimageformat-plugins
    # GStreamer
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-gl gstreamer1.0-qt5
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
    gstreamer1.0-libav gstreamer1.0-tools
    # libraries
    libgoogle-glog-dev libgflags-dev libzstd-dev zstd libsystemd-dev libbotan-2-dev libp11-kit-dev
    libmicrohttpd-dev libkf5networkmanagerqt-dev libjs-underscore libcurl4-openssl-dev
    # test and benchmark tools
    xvfb xauth libgl1-mesa-dri x11-utils dbus dbus-daemon libglib2.0-bin python3-dbusmock python3-zstandard
    softhsm2 opencryptoki opensc openssl curl wrk util-linux
    # busctl, a second D-Bus client for the tests (the service manager itself is not started)
    systemd
    googletest libgtest-dev libgmock-dev libbenchmark-dev imagemagick
    # kestrova-check's schedule chart, looked at as a picture
    librsvg2-bin
    # network set-up tests: libnm's profile checks from Python, key presses on the X display
    python3-gi gir1.2-nm-1.0 xdotool
    # a window manager on the test display: the viewer under a desktop session
    openbox
    systemd adduser dpkg-dev
    # the package installed into a clean Debian 12 root, and that root booted in a virtual
    # machine (tests/system)
    mmdebstrap qemu-system-x86 qemu-utils
    # what the package depends on for its kiosk session, installed by its test on this machine
    seatd
    # what a fleet's monitoring runs: node_exporter's textfile collector, promtool
    prometheus-node-exporter prometheus
    # the web server content is published to in the content-delivery tests and benchmarks
    nginx-light
    # the arm64 package: Debian's cross compilers, and qemu-user for its tests (the arm64
    # libraries go into a sysroot, tools/sysroot-arm64.sh)
    crossbuild-essential-arm64 qemu-user-static
)

# The arm64 archive, for the cross compilers' arm64 libc and the sysroot.
update=false
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "setup: adding the arm64 architecture"
    dpkg --add-architecture arm64
    update=true
fi

# The package lists, for the sysroot and the arm64 package's check (apt-cache show
# PACKAGE:arm64); seen emptied on this kind of machine between runs.
if ! compgen -G "/var/lib/apt/lists/*_Packages*" >/dev/null; then
    echo "setup: the package lists are empty"
    update=true
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})) || $update; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
fi
if ((${#missing[@]})); then
    echo "setup: installing ${#missing[@]} packages: ${missing[*]}"
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
    echo "setup: all ${#packages[@]} packages present"
fi
