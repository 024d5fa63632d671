#!/usr/bin/env bash
# The Debian package as a device gets it: built by CPack from this build, installed with
# apt (the dependencies the test set-up installed satisfy it), the service unit and
# the user checked, and the packaged command started the way the unit starts it, as the
# service's user, until it has played two builds. The package is purged afterwards.
# The units' sandboxes keep "systemd-analyze security" at 3.0 ("OK") or below.
# Needs root and systemd-analyze; skipped (77) otherwise.
set -euo pipefail
build=$1
source_dir=$2
if [ "$(id -u)" -ne 0 ]; then
    echo "package_test: needs root to install the package; skipped"
    exit 77
fi
if ! command -v systemd-analyze >/dev/null; then
    echo "package_test: needs systemd-analyze to check the units; skipped"
    exit 77
fi

source "$source_dir/tools/headless-env.sh"
work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
    apt-get purge -y -qq kestrova-viewer >/dev/null 2>&1 || true
    rm -rf "$work"
    kestrova_headless_stop
}
trap cleanup EXIT
fail() {
    echo "package_test: $*" >&2
    exit 1
}

deb=$("$source_dir/packaging/write-deb.sh" "$build" "$work") || fail "cpack failed"
bash "$source_dir/tests/packaging/elf_check.sh" "$deb" || fail "the package's ELF files do not fit its architecture"
dpkg-deb -c "$deb" >"$work/contents.txt"
grep -q ' ./usr/include/' "$work/contents.txt" && fail "the package carries development files"

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.log" 2>&1 \
    || { cat "$work/apt.log"; fail "apt could not install the package"; }

unit=/lib/systemd/system/kestrova-viewer.service
[ -f "$unit" ] || fail "no service unit"
systemd-analyze verify "$unit" 2>"$work/verify.log" || { cat "$work/verify.log"; fail "the unit does not verify"; }
exposure_ok() { # unit: its exposure (0 to 10) is 3.0 or less; prints the lines that count when not
    systemd-analyze security --offline=true --threshold=30 "$1" >"$work/security.log" 2>&1 && return 0
    grep -v '✓' "$work/security.log" >&2
    return 1
}
exposure_ok "$unit" || fail "the unit's sandbox lets too much through (exposure above 3.0)"
grep -q '^WatchdogSec=' "$unit" && grep -q '^Restart=always' "$unit" && grep -q '^NotifyAccess=main' "$unit" \
    || fail "the unit lacks the watchdog or restart settings"
id kestrova >/dev/null || fail "no user kestrova"
[ -f /usr/share/dbus-1/system.d/com.kestrova.viewer.conf ] || fail "no bus policy"
getent group kestrova-control >/dev/null || fail "no group kestrova-control for the bus policy's callers"
[ "$(stat -c %U /var/lib/kestrova-viewer/content)" = kestrova ] || fail "content folder not owned by kestrova"
[ -f /etc/default/kestrova-viewer ] || fail "no settings file"
dpkg-query -W -f='${Conffiles}' kestrova-viewer | grep -q /etc/default/kestrova-viewer || fail "settings file is no conffile"
/usr/bin/kestrova-viewer --version | grep -qx 'kestrova-viewer 2.9' || fail "the packaged viewer does not answer --version"

# The unit's command line with the settings file's values, and a copy of the demo.
cp -r "$source_dir/examples/demo" "$work/content"
chown -R kestrova:kestrova "$work/content"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
test_display=$DISPLAY
set -a
# shellcheck disable=SC1091
source /etc/default/kestrova-viewer
set +a
DISPLAY=$test_display
KESTROVA_CONTENT=$work/content
KESTROVA_OPTIONS="--stop-after 2"
command=$(eval echo "$exec_start")
echo "package_test: $command"
install -d -o kestrova -m 0700 "$work/runtime" "$work/cache"
status=0
# shellcheck disable=SC2086 # the command line is split as systemd splits it
timeout 120 runuser -u kestrova -- env -i PATH=/usr/bin:/bin HOME=/var/lib/kestrova-viewer DISPLAY="$DISPLAY" \
    XDG_RUNTIME_DIR="$work/runtime" XDG_CACHE_HOME="$work/cache" GLOG_logtostderr=1 \
    DBUS_SESSION_BUS_ADDRESS=disabled: QT_GSTREAMER_PLAYBIN_AUDIOSINK=fakeaudiosink \
    $command >"$work/viewer.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || ! grep -q 'Played 2 builds. Quitting.' "$work/viewer.log"; then
    tail -40 "$work/viewer.log"
    fail "the packaged viewer did not play two builds (status $status)"
fi

# The kiosk session: its unit stands aside unless the settings file chooses it, the display
# unit then does; its command line (cage on a headless output here) plays the demo.
kiosk=/lib/systemd/system/kestrova-viewer-kiosk.service
[ -f "$kiosk" ] || fail "no kiosk unit"
systemd-analyze verify "$kiosk" 2>"$work/verify-kiosk.log" || { cat "$work/verify-kiosk.log"; fail "the kiosk unit does not verify"; }
exposure_ok "$kiosk" || fail "the kiosk unit's sandbox lets too much through (exposure above 3.0)"
grep -q '^NotifyAccess=all' "$kiosk" && grep -q '^StartLimitBurst=' "$kiosk" || fail "the kiosk unit lacks its watchdog or start limit"
# The compositor gets its seat from seatd and never the display session's X display.
grep -q '^UnsetEnvironment=DISPLAY' "$kiosk" && grep -q '^Environment=LIBSEAT_BACKEND=seatd' "$kiosk" \
    || fail "the kiosk unit lets DISPLAY through or takes its seat elsewhere than seatd"
session_runs() { # unit, KESTROVA_SESSION value ("" for the settings file's own)
    condition=$(sed -n 's/^ExecCondition=//p' "$1" | sed 's/\$\$/$/g')
    (set -a; . /etc/default/kestrova-viewer; [ -z "$2" ] || KESTROVA_SESSION=$2; eval "$condition")
}
session_runs "$unit" "" && ! session_runs "$kiosk" "" || fail "by default the display unit must run and the kiosk unit not"
session_runs "$kiosk" kiosk && ! session_runs "$unit" kiosk || fail "with KESTROVA_SESSION=kiosk only the kiosk unit may run"
kiosk_start=$(sed -n 's/^ExecStart=//p' "$kiosk")
kiosk_env=$(sed -n 's/^Environment=//p' "$kiosk")
command=$(eval echo "$kiosk_start")
echo "package_test: $command"
install -d -o kestrova -m 0700 "$work/kiosk-runtime"
status=0
# shellcheck disable=SC2086 # the command line is split as systemd splits it
timeout 120 runuser -u kestrova -- env -i PATH=/usr/bin:/bin HOME=/var/lib/kestrova-viewer $kiosk_env \
    XDG_RUNTIME_DIR="$work/kiosk-runtime" XDG_CACHE_HOME="$work/cache" GLOG_logtostderr=1 \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    DBUS_SESSION_BUS_ADDRESS=disabled: QT_GSTREAMER_PLAYBIN_AUDIOSINK=fakeaudiosink \
    $command >"$work/kiosk.log" 2>&1 || status=$?
if ! grep -q 'Played 2 builds. Quitting.' "$work/kiosk.log"; then
    tail -40 "$work/kiosk.log"
    fail "the kiosk session did not play two builds (status $status)"
fi

# The content sync: its oneshot unit and its timer, which the package leaves off; with the
# settings file as shipped (no URL) a run says the sync is off and ends well.
for f in kestrova-sync.service kestrova-sync.timer; do
    grep -q " ./usr/lib/systemd/system/$f\$\| ./lib/systemd/system/$f\$" "$work/contents.txt" || fail "the package lacks $f"
done
sync_unit=/lib/systemd/system/kestrova-sync.service
systemd-analyze verify "$sync_unit" /lib/systemd/system/kestrova-sync.timer 2>"$work/verify-sync.log" \
    || { cat "$work/verify-sync.log"; fail "the sync's units do not verify"; }
exposure_ok "$sync_unit" || fail "the sync unit's sandbox lets too much through (exposure above 3.0)"
grep -q '^Type=oneshot' "$sync_unit" && grep -q '^User=kestrova' "$sync_unit" || fail "the sync unit is no oneshot of user kestrova"
[ ! -e /etc/systemd/system/timers.target.wants/kestrova-sync.timer ] || fail "the package enabled the sync's timer"
for key in URL KEY CA RATE KEEP METRICS JITTER; do
    grep -q "^KESTROVA_SYNC_$key=\$" /etc/default/kestrova-viewer || fail "the settings file lacks an empty KESTROVA_SYNC_$key"
done
command=$(sed -n 's/^ExecStart=//p' "$sync_unit")
status=0
timeout 60 runuser -u kestrova -- env -i PATH=/usr/bin:/bin HOME=/var/lib/kestrova-viewer GLOG_logtostderr=1 \
    sh -c "set -a; . /etc/default/kestrova-viewer; exec $command" >"$work/sync.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || ! grep -q 'No KESTROVA_SYNC_URL set: content sync is off' "$work/sync.log"; then
    cat "$work/sync.log"
    fail "the packaged sync with no URL set did not end quietly (status $status)"
fi
echo "package_test: installed, verified and played two builds, on a display and in the kiosk compositor; the sync's units verified"
