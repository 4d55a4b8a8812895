#!/bin/sh
# The ROM search: images from ORBELUNE_ROM_DIR first, wrong sizes ignored, the
# OpenSE BASIC standing in for whatever is missing.
src="$1"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir -p "$t/roms" "$t/gen"
# A fake 48 BASIC image of the right size and a 128 ROM 0 of the wrong size.
head -c 16384 /dev/zero | tr '\0' '\363' > "$t/roms/48.rom"
head -c 100 /dev/zero > "$t/roms/128-0.rom"
unset ORBELUNE_ROM_DIR
out=$(cmake -DORBELUNE_ROM_DIR="$t/roms" -DORBELUNE_GENERATED_DIR="$t/gen" -P "$src/cmake/roms.cmake" 2>&1) || { echo "$out"; exit 1; }
fail=0
check() { printf '%s\n' "$out" | grep -qF -- "$1" || { echo "FAIL: missing '$1'"; fail=1; }; }
check "48 48.rom: $t/roms/48.rom"
check "not 16384: ignored"
check "128 128-0.rom: /usr/share/spectrum-roms/opense-stub.rom"
check "128 128-1.rom: /usr/share/spectrum-roms/opense.rom"
check "+3 plus3-3.rom: /usr/share/spectrum-roms/opense.rom"
check "trdos: none"
grep -qF '{"48", 0}' "$t/gen/roms.cpp" || { echo "FAIL: 48 slot not marked real"; fail=1; }
grep -qF '{"128", 1}' "$t/gen/roms.cpp" || { echo "FAIL: 128 slot not marked substitute"; fail=1; }
grep -q '0xf3,0xf3' "$t/gen/roms.cpp" || { echo "FAIL: the 48 image was not compiled in"; fail=1; }
# A newcomer's build: the folder and the environment are ignored, OpenSE stands in.
mkdir -p "$t/gen2"
out=$(ORBELUNE_ROM_DIR="$t/roms" cmake -DORBELUNE_SINCLAIR_ROMS=OFF -DORBELUNE_ROM_DIR="$t/roms" \
      -DORBELUNE_GENERATED_DIR="$t/gen2" -P "$src/cmake/roms.cmake" 2>&1) || { echo "$out"; exit 1; }
check "48 48.rom: /usr/share/spectrum-roms/opense.rom"
grep -qF '{"48", 1}' "$t/gen2/roms.cpp" || { echo "FAIL: 48 slot not marked substitute without the Sinclair ROMs"; fail=1; }
[ $fail = 0 ] && echo "ROM search OK"
exit $fail
