#!/bin/sh
# Fails when a program of the Windows tree imports a DLL that is not the system's
# (or one of the two client DLLs, which the programs that test them import).
set -eu
status=0
found=0
for exe in "$1"/*.exe; do
    [ -e "$exe" ] || continue
    found=$((found + 1))
    bad=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' |
        grep -viE '^(kernel32|msvcrt|ws2_32|user32|advapi32|gdi32|crypt32|bcrypt|ntdll|ucrtbase|api-ms-win-[a-z0-9-]+|shell32|ole32|iphlpapi|userenv|secur32|mswsock|rpcrt4|kestrel|merlin)\.dll$' || true)
    if [ -n "$bad" ]; then
        echo "$exe imports: $bad"
        status=1
    fi
done
[ "$found" -gt 0 ] || { echo "no programs in $1"; exit 1; }
echo "$found programs import only system DLLs"
exit $status
