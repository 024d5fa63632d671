#!/usr/bin/env bash
# The kiosk session's checks (packaging/kiosk-session) as the kiosk unit runs them: before
# the compositor starts, each missing part (Xwayland, seatd's socket, a DRM screen) is an
# ERROR naming it and the start fails; after the session ends, an unplanned end is an
# ERROR naming its cause, a planned one is silent.
set -uo pipefail
script=$1/packaging/kiosk-session
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "kiosksession_test: $*" >&2
    failures=$((failures + 1))
}
# what: "check, no seat" ...; the status and output a case gave and wants ("" = silence).
expect() { # what status want_status out want_text
    [ "$2" = "$3" ] || fail "$1: status $2, not $3"
    if [ -z "$5" ]; then
        [ -z "$4" ] || fail "$1: said \"$4\""
    else
        grep -qF -- "$5" <<<"$4" || fail "$1: \"$4\" lacks \"$5\""
        [ "$(wc -l <<<"$4")" = 1 ] || fail "$1: more than one line: $4"
    fi
}

# A seat socket, a screen, and Xwayland on PATH: what a working device has.
python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$work/seatd.sock"
mkdir -p "$work/dri" "$work/nodri" "$work/bin" "$work/nobin"
touch "$work/dri/card0"
printf '#!/bin/sh\n' >"$work/bin/Xwayland"
chmod +x "$work/bin/Xwayland"
for tool in sh ls id; do ln -s "$(command -v $tool)" "$work/nobin/$tool"; ln -sf "$(command -v $tool)" "$work/bin/$tool"; done

# case | PATH | seatd socket | DRI folder | status | what stderr must hold ("" = nothing)
check_cases=(
    "all there|$work/bin|$work/seatd.sock|$work/dri|0|"
    "no Xwayland|$work/nobin|$work/seatd.sock|$work/dri|1|<3>ERROR kiosk session: Xwayland is not installed"
    "no seatd|$work/bin|$work/missing.sock|$work/dri|1|<3>ERROR kiosk session: no seat: seatd's socket $work/missing.sock is missing"
    "no screen|$work/bin|$work/seatd.sock|$work/nodri|1|<3>ERROR kiosk session: no screen: $work/nodri holds no DRM device"
)
for case in "${check_cases[@]}"; do
    IFS='|' read -r name path socket dri want_status want_text <<<"$case"
    status=0
    out=$(env -i PATH="$path" KESTROVA_SEATD_SOCKET="$socket" KESTROVA_DRI_DIR="$dri" "$work/bin/sh" "$script" check 2>&1) || status=$?
    expect "check, $name" "$status" "$want_status" "$out" "$want_text"
done

# A stand-in systemctl: the jobs that "systemctl list-jobs" lists, from JOBS.
mkdir -p "$work/jobs"
printf '#!/bin/sh\n[ -n "$JOBS" ] && printf "%%s\\n" "$JOBS"\n' >"$work/jobs/systemctl"
chmod +x "$work/jobs/systemctl"
# A planned stop or restart (its job runs while the session ends) is no ERROR however cage
# ended; a job of another unit changes nothing.
# case | the running job | SERVICE_RESULT | EXIT_CODE | EXIT_STATUS | what stderr must hold
# ("" = nothing)
ended_cases=(
    "stopped||success|exited|0|"
    "self-restart||exit-code|exited|255|"
    "watchdog||watchdog|killed|ABRT|<3>ERROR kiosk session: no keep-alive from the viewer within the watchdog's time"
    "compositor failed||exit-code|exited|1|<3>ERROR kiosk session: the compositor or the viewer ended with status 1"
    "crash||core-dump|dumped|SEGV|<3>ERROR kiosk session: the compositor or the viewer was ended by signal SEGV"
    "stop, cage aborted|1203 kestrova-viewer-kiosk.service stop running|core-dump|dumped|ABRT|"
    "restart|1203 kestrova-viewer-kiosk.service restart running|signal|killed|ABRT|"
    "another unit's stop|1203 seatd.service stop running|core-dump|dumped|ABRT|<3>ERROR kiosk session: the compositor or the viewer was ended by signal ABRT"
    "watchdog while stopping|1203 kestrova-viewer-kiosk.service stop running|watchdog|killed|ABRT|<3>ERROR kiosk session: no keep-alive"
)
for case in "${ended_cases[@]}"; do
    IFS='|' read -r name jobs result code exit_status want_text <<<"$case"
    status=0
    out=$(env -i PATH="$work/jobs:/usr/bin:/bin" JOBS="$jobs" SERVICE_RESULT="$result" EXIT_CODE="$code" EXIT_STATUS="$exit_status" sh "$script" ended 2>&1) || status=$?
    expect "ended, $name" "$status" 0 "$out" "$want_text"
done

# start: the compositor's renderer from the first screen's driver, under a stand-in cage
# that prints what it was given.
printf '#!/bin/sh\necho "renderer=${WLR_RENDERER:-} args=$*"\n' >"$work/bin/cage"
chmod +x "$work/bin/cage"
ln -sf "$(command -v basename)" "$work/bin/basename"
ln -sf "$(command -v readlink)" "$work/bin/readlink"
ln -sf "$(command -v cat)" "$work/bin/cat"
# case | the screen's driver (a virtio GPU on PCI: virtio-pci, then its virtio device's) |
# virtio features | WLR_RENDERER set | renderer cage gets
start_cases=(
    "virtio-gpu without virgl|virtio-pci virtio_gpu|0111000000||pixman"
    "virtio-gpu with virgl|virtio-pci virtio_gpu|1111000000||"
    "a GPU (vc4)|vc4|||"
    "a plain framebuffer|simpledrm|||pixman"
    "the settings file's choice|simpledrm||gles2|gles2"
)
for i in "${!start_cases[@]}"; do
    IFS='|' read -r name drivers features asked want <<<"${start_cases[i]}"
    sys=$work/sys-$i
    device=$sys/card0/device
    mkdir -p "$device" "$sys/card0-Virtual-1"
    for driver in $drivers; do
        mkdir -p "$sys/drivers/$driver"
        [ -e "$device/driver" ] && { device=$device/virtio1; mkdir -p "$device"; }
        ln -s "$sys/drivers/$driver" "$device/driver"
    done
    [ -z "$features" ] || echo "$features" >"$device/features"
    out=$(env -i PATH="$work/bin" KESTROVA_DRM_SYSFS="$sys" ${asked:+WLR_RENDERER=$asked} "$work/bin/sh" "$script" start /usr/bin/kestrova-viewer -w /content 2>"$work/start.err")
    [ "$out" = "renderer=$want args=-- $script viewer /usr/bin/kestrova-viewer -w /content" ] || fail "start, $name: cage got \"$out\" ($(cat "$work/start.err"))"
done

# viewer: in the compositor (which ends with status 0 whatever ended its client), the
# viewer's own end is named unless it was a stop or a self-restart; its status passes on.
# case | how the stand-in viewer ends | status | ERROR line
viewer_cases=(
    "stop|exit 0|0|"
    "self-restart|exit 255|255|"
    "crash|kill -SEGV \$\$|139|<3>ERROR kiosk session: the viewer was ended by signal SEGV (see its lines above); the session starts again"
    "abort|kill -ABRT \$\$|134|<3>ERROR kiosk session: the viewer was ended by signal ABRT (see its lines above); the session starts again"
    "failure|exit 1|1|<3>ERROR kiosk session: the viewer ended with status 1 (see its lines above); the session starts again"
)
for case in "${viewer_cases[@]}"; do
    IFS='|' read -r name how want_status want_text <<<"$case"
    status=0
    out=$(env -i PATH=/usr/bin:/bin sh "$script" viewer sh -c "$how" 2>&1) || status=$?
    # The shell may say "Segmentation fault" too: only the ERROR line is ours.
    expect "viewer, $name" "$status" "$want_status" "$(grep -F 'kiosk session' <<<"$out" || true)" "$want_text"
done

[ "$failures" = 0 ] || exit 1
echo "kiosksession_test: ${#check_cases[@]} checks, ${#start_cases[@]} starts, ${#viewer_cases[@]} viewer ends and ${#ended_cases[@]} session ends as expected"
