#!/usr/bin/env bash
# Runs the whole test suite headless on a Debian 12 machine, as root: installs what is
# missing, builds the normal and the sanitizer configuration and the arm64 cross build,
# starts a private X server and runs every test except the benchmarks; the arm64 build's
# tests (those that need no display, and its package's checks) run under qemu-user; then
# the package boots in a Debian 12 virtual machine (tests/system/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/setup-debian.sh
bash tools/build.sh normal
bash tools/build.sh sanitize
bash tools/build.sh arm64

source tools/headless-env.sh

jobs=${KESTROVA_TEST_JOBS:-2}
status=0
passed=0
failed=0
# The booted device (label system: the package in a Debian 12 VM) runs last, alone: it
# keeps one core busy for some ten minutes.
for dir in build-sanitize build build-arm64 system; do
    echo "== ctest in $dir"
    labels=(-LE 'bench|system')
    if [ "$dir" = system ]; then
        dir=build
        labels=(-L system)
    fi
    # Under qemu-user a test process can hang in the emulator itself (seen once in
    # decrypter_test, inside OpenSC's module, never natively): a hang ends after 150 s and
    # the test runs once more, so the emulator's rare hang is told from a failing test.
    [ "$dir" = build-arm64 ] && labels=(-L nodisplay --timeout 150 --repeat until-pass:2)
    log=$(mktemp)
    if ! ctest --test-dir "$dir" "${labels[@]}" --output-on-failure -j "$jobs" 2>&1 | tee "$log"; then
        status=1
    fi
    # "100% tests passed, 0 tests failed out of 12"
    summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
    if [ -z "$summary" ]; then
        echo "no test summary from ctest in $dir"
        status=1
    else
        total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")
        bad=$(sed -E 's/.*, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
        passed=$((passed + total - bad))
        failed=$((failed + bad))
    fi
    rm -f "$log"
done

echo "${passed} passed, ${failed} failed"
if [ "$failed" -ne 0 ]; then
    status=1
fi
exit "$status"
