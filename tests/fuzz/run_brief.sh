#!/bin/sh
# Builds the libFuzzer targets with clang in their own folder and runs each one
# briefly over its seed images and the shared bad-input files. Any crash, hang,
# leak or out-of-bounds access fails the test. Skips (77) without clang.
# usage: run_brief.sh SOURCE_DIR WORK_DIR [SECONDS_PER_TARGET]
src="$1"; work="$2"; secs="${3:-8}"
CC=$(command -v clang-14 || command -v clang)
CXX=$(command -v clang++-14 || command -v clang++)
if [ -z "$CXX" ] || [ -z "$CC" ]; then echo "SKIP: clang is not installed"; exit 77; fi
mkdir -p "$(dirname "$work")"
echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' > "$work.probe.cpp"
if ! "$CXX" -fsanitize=fuzzer "$work.probe.cpp" -o "$work.probe" 2>/dev/null; then
  rm -f "$work.probe.cpp"; echo "SKIP: clang has no libFuzzer runtime"; exit 77
fi
rm -f "$work.probe.cpp" "$work.probe"
jobs=$(nproc 2>/dev/null || echo 2)
set -e
CC="$CC" CXX="$CXX" cmake -S "$src" -B "$work" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBELUNE_FUZZ=ON \
  ${ORBELUNE_ROM_DIR:+-DORBELUNE_ROM_DIR="$ORBELUNE_ROM_DIR"} >"$work.configure.log" 2>&1 || { cat "$work.configure.log"; exit 1; }
cmake --build "$work" -j "$jobs" --target fuzzers >"$work.build.log" 2>&1 || { tail -50 "$work.build.log"; exit 1; }
set +e
seeds="$work/seeds"
rm -rf "$seeds" "$work/corpus" "$work/artifacts"
"$work/tests/fuzz/fuzz_make_seeds" "$seeds" >/dev/null || exit 1
shared="$src/../shared/conformance/formats"
mkdir -p "$work/artifacts"
fail=0
run_one() {
  t=$1
  mkdir -p "$work/corpus/$t"
  extra=""
  [ -d "$shared" ] && extra="$shared"
  "$work/tests/fuzz/fuzz_$t" "$work/corpus/$t" "$seeds/$t" $extra -max_len=65536 -timeout=5 \
    -rss_limit_mb=4096 -max_total_time="$secs" -artifact_prefix="$work/artifacts/$t-" \
    >"$work/fuzz_$t.log" 2>&1
}
set -- tap tzx pzx csw sna z80 szx scr ay pok rzx state loadbin archive dsk fdi
# Four at a time.
while [ $# -gt 0 ]; do
  pids=""
  for i in 1 2 3 4; do
    [ $# -gt 0 ] || break
    t=$1; shift
    run_one "$t" &
    pids="$pids $!:$t"
  done
  for p in $pids; do
    pid=${p%%:*}; t=${p#*:}
    if wait "$pid"; then
      echo "fuzz_$t: $(grep -o 'Done [0-9]* runs' "$work/fuzz_$t.log" | tail -1)"
    else
      echo "FAIL: fuzz_$t"; tail -30 "$work/fuzz_$t.log"; fail=1
    fi
  done
done
exit $fail
