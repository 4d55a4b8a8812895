#!/bin/sh
# Builds the libFuzzer targets with clang in their own folder, runs each one
# over the committed regression inputs, then fuzzes it from its seed images and
# the shared bad-input files. Any crash, hang, leak or out-of-bounds access
# fails the run. Prints each target's executions per second. Skips (77)
# without clang.
# usage: run_brief.sh SOURCE_DIR WORK_DIR [SECONDS_PER_TARGET]
#   FUZZ_JOBS   targets run at once (default 4; `make fuzz` runs all 16)
#   FUZZ_KEEP=1 keep WORK_DIR/corpus between runs, so a longer run goes on
#               from what the last one found
#   FUZZ_BUILD_JOBS  compile jobs for building the targets (default: all cores)
src="$1"; work="$2"; secs="${3:-8}"
parallel="${FUZZ_JOBS:-4}"
CC=$(command -v clang-14 || command -v clang)
CXX=$(command -v clang++-14 || command -v clang++)
if [ -z "$CXX" ] || [ -z "$CC" ]; then echo "SKIP: clang is not installed"; exit 77; fi
mkdir -p "$work"
echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' > "$work/probe.cpp"
if ! "$CXX" -fsanitize=fuzzer "$work/probe.cpp" -o "$work/probe" 2>/dev/null; then
  rm -f "$work/probe.cpp"; echo "SKIP: clang has no libFuzzer runtime"; exit 77
fi
rm -f "$work/probe.cpp" "$work/probe"
jobs=${FUZZ_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}
set -e
CC="$CC" CXX="$CXX" cmake -S "$src" -B "$work" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBELUNE_FUZZ=ON \
  ${ORBELUNE_ROM_DIR:+-DORBELUNE_ROM_DIR="$ORBELUNE_ROM_DIR"} >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work" -j "$jobs" --target fuzzers >"$work/build.log" 2>&1 || { tail -50 "$work/build.log"; exit 1; }
set +e
seeds="$work/seeds"
rm -rf "$seeds" "$work/artifacts"
[ "$FUZZ_KEEP" = 1 ] || rm -rf "$work/corpus"
"$work/tests/fuzz/fuzz_make_seeds" "$seeds" >/dev/null || exit 1
shared="$src/../shared/conformance"
mkdir -p "$work/artifacts"
fail=0
run_one() {
  t=$1
  mkdir -p "$work/corpus/$t"
  # The committed regression inputs are run once each first, not fuzzed from:
  # some are 60 KB, and starting from them makes every later input that long.
  reg="$src/tests/fuzz/regressions/$t"
  if [ -d "$reg" ]; then
    "$work/tests/fuzz/fuzz_$t" "$reg"/* -timeout=5 -rss_limit_mb=4096 \
      -artifact_prefix="$work/artifacts/$t-" >"$work/fuzz_$t.log" 2>&1 || return 1
  fi
  extra=""
  for d in "$shared/formats" "$shared/fuzz-findings"; do
    [ -d "$d" ] && extra="$extra $d"
  done
  "$work/tests/fuzz/fuzz_$t" "$work/corpus/$t" "$seeds/$t" $extra -max_len=65536 -timeout=5 \
    -rss_limit_mb=4096 -max_total_time="$secs" -artifact_prefix="$work/artifacts/$t-" \
    >>"$work/fuzz_$t.log" 2>&1
}
set -- tap tzx pzx csw sna z80 szx scr ay pok rzx state loadbin archive dsk fdi
while [ $# -gt 0 ]; do
  pids=""
  i=0
  while [ $i -lt "$parallel" ] && [ $# -gt 0 ]; do
    t=$1; shift; i=$((i + 1))
    run_one "$t" &
    pids="$pids $!:$t"
  done
  for p in $pids; do
    pid=${p%%:*}; t=${p#*:}
    if wait "$pid"; then
      done_line=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$work/fuzz_$t.log" | tail -1)
      runs=$(echo "$done_line" | awk '{print $2}')
      took=$(echo "$done_line" | awk '{print $5}')
      rate=""
      [ -n "$runs" ] && [ -n "$took" ] && [ "$took" -gt 0 ] && rate=", $((runs / took)) exec/s"
      echo "fuzz_$t: $done_line$rate"
    else
      echo "FAIL: fuzz_$t (input in $work/artifacts/$t-*)"; tail -30 "$work/fuzz_$t.log"; fail=1
    fi
  done
done
exit $fail
