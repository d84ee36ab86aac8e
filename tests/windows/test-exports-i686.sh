#!/usr/bin/env bash
# The export contract of LockSDK.dll on 32-bit Windows, without Qt: a small DLL built from the
# adapter's own declarations (src/doorlock/LockSDKApi.h) and a small loader that finds the four
# exports by their plain names and calls them through the adapter's pointer types, under wine32.
# A second DLL built without --kill-at shows what the adapter would meet otherwise.
# usage: test-exports-i686.sh OUTPUT_FOLDER   (WINEPREFIX etc. as set by scripts/windows-env.sh)
set -euo pipefail
out=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$out"
folder="$out/门锁接口"
mkdir -p "$folder" "$out/decorated"
cxx=i686-w64-mingw32-g++-posix
flags=(-std=c++20 -Wall -Wextra -Werror -O1 -static -I"$root/src/doorlock")
$cxx "${flags[@]}" -shared -Wl,--kill-at -o "$folder/LockSDK.dll" "$root/tests/windows/LockSDKStub.cpp"
$cxx "${flags[@]}" -shared -o "$out/decorated/LockSDK.dll" "$root/tests/windows/LockSDKStub.cpp"
$cxx "${flags[@]}" -municode -o "$out/ExportLoader.exe" "$root/tests/windows/ExportLoader.cpp"

exports() {
    i686-w64-mingw32-objdump -p "$1" |
        awk '/\[Ordinal\/Name Pointer\] Table/ {f = 1; next} f && NF == 0 {exit} f {print $NF}'
}

echo "--- i686-w64-mingw32-objdump -p $folder/LockSDK.dll (header and export table)"
i686-w64-mingw32-objdump -p "$folder/LockSDK.dll" |
    sed -n -e '/^file format/p' -e '/^Magic/p' -e '/^Machine\|^Characteristics/p' \
        -e '/^There is an export table/,/^$/p' -e '/\[Ordinal\/Name Pointer\] Table/,/^$/p'
file "$folder/LockSDK.dll" 2>/dev/null || true

fail=0
expected=$'TP_CancelCard\nTP_Configuration\nTP_MakeGuestCard\nTP_ReadGuestCard'
if [ "$(exports "$folder/LockSDK.dll" | sort)" = "$expected" ]; then
    echo "export names undecorated: ok"
else
    echo "export names undecorated: FAILED"; fail=1
fi

winfolder="Z:${folder//\//\\}"
echo "--- ExportLoader.exe (32-bit) with $winfolder"
if wine "$out/ExportLoader.exe" "$winfolder" | tr -d '\r'; then
    echo "32-bit loader calls all four exports: ok"
else
    echo "32-bit loader calls all four exports: FAILED"; fail=1
fi

echo "--- without --kill-at mingw exports: $(exports "$out/decorated/LockSDK.dll" | sort | tr '\n' ' ')"
if wine "$out/ExportLoader.exe" "Z:${out//\//\\}\\decorated" >/dev/null 2>&1; then
    echo "decorated names refused by the loader: FAILED (found them)"; fail=1
else
    echo "decorated names are not found by plain name, as expected: ok"
fi
exit $fail
