#!/usr/bin/env bash
# Checks the ELF files of a Debian package against the package's architecture: every one is
# built for it (readelf's Machine), asks for that architecture's dynamic loader, carries no
# RPATH or RUNPATH and names its libraries by soname only; and no file in the package holds
# a path of the build machine (the sysroot, another architecture's library folder) outside
# its documentation.
#   elf_check.sh PACKAGE.deb
set -euo pipefail
deb=$1
arch=$(dpkg-deb -f "$deb" Architecture)
case "$arch" in
amd64) machine='Advanced Micro Devices X86-64' loader=/lib64/ld-linux-x86-64.so.2 foreign=aarch64-linux-gnu ;;
arm64) machine=AArch64 loader=/lib/ld-linux-aarch64.so.1 foreign=x86_64-linux-gnu ;;
*)
    echo "elf_check: no rules for architecture $arch" >&2
    exit 2
    ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"

problems=0
problem() {
    echo "elf_check: $*" >&2
    problems=$((problems + 1))
}
elves=0
while IFS= read -r -d '' file; do
    name=${file#"$work/root"}
    # The documentation may tell of such paths; what runs may not.
    if [[ $name != /usr/share/doc/* ]] && grep -q -e "$foreign" -e kestrova-sysroot "$file"; then
        problem "$name holds a path of the build machine: $(grep -a -o -m1 -e "[^[:space:]\"]*${foreign}[^[:space:]\"]*" -e '[^[:space:]"]*kestrova-sysroot[^[:space:]"]*' "$file" | head -1 | tr -d '\000')"
    fi
    [ "$(head -c 4 "$file")" = $'\x7fELF' ] || continue
    elves=$((elves + 1))
    header=$(readelf -h "$file")
    grep -q "Machine: *$machine\$" <<<"$header" || problem "$name is not built for $arch: $(grep Machine: <<<"$header")"
    dynamic=$(readelf -d "$file")
    if grep -qE '\((RPATH|RUNPATH)\)' <<<"$dynamic"; then
        problem "$name has a library search path: $(grep -E '\((RPATH|RUNPATH)\)' <<<"$dynamic")"
    fi
    if grep '(NEEDED)' <<<"$dynamic" | grep -q '\[.*/.*\]'; then
        problem "$name names a library by path: $(grep '(NEEDED)' <<<"$dynamic" | grep '\[.*/.*\]')"
    fi
    interpreter=$(readelf -l "$file" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
    if [ -n "$interpreter" ] && [ "$interpreter" != "$loader" ]; then
        problem "$name asks for the loader $interpreter, not $loader"
    fi
done < <(find "$work/root" -type f -print0)

[ "$elves" -gt 0 ] || problem "no ELF file in the package"
if [ "$problems" -ne 0 ]; then
    echo "elf_check: $problems problem(s) in $(basename "$deb")" >&2
    exit 1
fi
echo "elf_check: $elves ELF files, all $machine, loader $loader, no search paths, no build machine paths"
