#!/usr/bin/env bash
# CTest's entry to the booted device: this build's package (CPack), then
# tests/system/kiosk_vm.py on it. The VM's screens and logs stay in
# BUILD/tests/system/kiosk-vm/. Skipped (77) without root, mmdebstrap or qemu.
set -euo pipefail
build=$1
source_dir=$2
work=$build/tests/system/kiosk-vm
mkdir -p "$work"
deb=$("$source_dir/packaging/write-deb.sh" "$build" "$work") || { echo "kiosk_vm_test: cpack failed" >&2; exit 1; }
exec python3 "$source_dir/tests/system/kiosk_vm.py" "$deb" --work "$work" --faults --cuts 3
