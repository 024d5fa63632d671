#!/usr/bin/env bash
# kestrova-predicate of two builds (the amd64 one and the arm64 one under qemu-user) gives
# the same answers: the same definitions from the same schedules, the same eval answers
# (and errors) at a table of local times in a zone with daylight saving time and in one
# without, and the same schedule listings.
#   predicate_differential_test.sh REFERENCE_PROGRAM PROGRAM
# Skipped (77) when the reference program has not been built.
set -euo pipefail
reference=$1
program=$2
if [ ! -x "$reference" ]; then
    echo "predicate_differential_test: no reference build at $reference; skipped"
    exit 77
fi

schedules=(
    'always'
    'never'
    'weekday in mon..fri and time in 09:00..17:00'
    'weekday in {sat, sun} or time in 22:00..02:00'
    'weekday in fri..mon and not time in 12:00..13:30'
    'date in 2026-12-01..2026-12-24 and not weekday in sun'
    'time in {07:00..09:00, 16:00..18:30} and not date in {2026-12-25, 2027-01-01}'
    'date in {2028-02-29, 2026-03-29..2026-03-30} or (time in 02:00..03:00 and weekday in sun)'
    'not (date in 2026-10-25 or time in 23:59:59..24:00)'
)
# Window edges, midnight, a leap day, and Berlin's clock changes: 2026-03-29 skips 02:00 to
# 03:00 (an error for eval), 2026-10-25 repeats 02:00 to 03:00.
times=(
    2026-12-14T08:59:59 2026-12-14T09:00 2026-12-14T16:59:59.999 2026-12-14T17:00
    2026-12-18T23:30 2026-12-19T01:59 2026-12-20T12:15 2026-12-24T23:59:59
    2026-12-25T07:00 2027-01-01T00:00 2028-02-29T12:00 2026-03-29T01:59
    2026-03-29T02:30 2026-03-29T03:00 2026-10-25T02:30 2026-10-25T23:59:59.500
)

said() { # zone program arguments...: the output and the exit status
    local zone=$1 program=$2 out status=0
    shift 2
    out=$(TZ=$zone "$program" "$@" 2>&1) || status=$?
    echo "$out (status $status)"
}

answers() { # program
    local zone definition at
    for zone in Europe/Berlin UTC; do
        for schedule in "${schedules[@]}"; do
            definition=$(TZ=$zone "$1" compile "$schedule")
            echo "$zone | $schedule | $definition"
            for at in "${times[@]}"; do
                echo "  $at: $(said "$zone" "$1" eval "$definition" --at "$at")"
            done
            said "$zone" "$1" schedule "$definition" --from 2026-03-27 --days 4
        done
    done
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
answers "$reference" >"$work/reference.txt"
answers "$program" >"$work/program.txt"
# The table must ask something: both answers and the skipped hour's error among them.
for expected in ': 1 (status 0)' ': 0 (status 0)' '(status 2)'; do
    grep -qF "$expected" "$work/reference.txt" || { echo "predicate_differential_test: no '$expected' in the reference answers" >&2; exit 1; }
done
if ! diff -u "$work/reference.txt" "$work/program.txt"; then
    echo "predicate_differential_test: the two builds answer differently" >&2
    exit 1
fi
echo "predicate_differential_test: $(grep -c '^  ' "$work/reference.txt") answers and $((2 * ${#schedules[@]})) definitions and listings agree"
