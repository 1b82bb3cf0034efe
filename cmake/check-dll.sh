#!/bin/sh
# check-dll.sh <dll> <def>: the DLL exports exactly the names of its .def file at
# their ordinals, and imports only system DLLs (no runtime, no libcrypto).
set -eu
dll=$1
def=$2
dump=$(x86_64-w64-mingw32-objdump -p "$dll")
base=$(printf '%s\n' "$dump" | sed -n 's/^Ordinal Base[[:space:]]*//p')
[ -n "$base" ] || { echo "$dll: no export table"; exit 1; }
# Export lines of the name table read "[   0] +base[   1] name": the ordinal is index plus base.
got=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\] \([^[:space:]]*\)$/\1 \2/p' |
    awk -v b="$base" '{print $1 + b, $2}' | sort -n)
want=$(sed -n 's/^[[:space:]]*\([^;[:space:]][^[:space:]]*\)[[:space:]]*@\([0-9]*\).*$/\2 \1/p' "$def" | sort -n)
status=0
if [ "$got" != "$want" ]; then
    echo "$dll: exports differ from $def (< wanted, > exported):"
    tmp=$(mktemp -d)
    printf '%s\n' "$want" >"$tmp/want"
    printf '%s\n' "$got" >"$tmp/got"
    diff "$tmp/want" "$tmp/got" || true
    rm -rf "$tmp"
    status=1
fi
bad=$(printf '%s\n' "$dump" | sed -n 's/^\tDLL Name: //p' |
    grep -viE '^(kernel32|msvcrt|ws2_32|iphlpapi|netapi32|advapi32|crypt32|gdi32|user32)\.dll$' || true)
if [ -n "$bad" ]; then
    echo "$dll imports: $bad"
    status=1
fi
[ $status -eq 0 ] && echo "$dll: $(printf '%s\n' "$want" | wc -l) exports at their ordinals, system imports only"
exit $status
