#!/bin/sh
# The runner's argument errors exit 2 with a message; --help exits 0.
run="$1"
fail=0
expect() {
  want=$1; shift
  "$run" "$@" >/tmp/runner_args.$$ 2>&1
  got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL: orbelune-run $* exited $got, expected $want"; cat /tmp/runner_args.$$; fail=1
  fi
}
expect 2 --model=64
expect 2 --model=abc
expect 2 --frames=-1
expect 2 --keys=10
expect 2 --keys=10:NOPE
expect 2 --set=ZX_NOPE=1
expect 2 --set=ZX_AY=loud
expect 2 --set=novalue
expect 2 --wibble
expect 2 --dis=8000
expect 2 --dis=xyz,3
expect 2 --dis=10000,3
expect 2 --dis=8000,0
expect 0 --help
"$run" --model=64 2>&1 | grep -q "bad --model" || { echo "FAIL: no message for a bad model"; fail=1; }
# After the run: a listing of N lines from the address, then the dump.
"$run" --frames=1 --dis=0,3 --regs >/tmp/runner_args.$$ 2>&1
lines=$(grep -c '^[01][57]2[0-7] 000[0-9A-F]: ' /tmp/runner_args.$$)
[ "$lines" = 3 ] || { echo "FAIL: --dis=0,3 gave $lines listing lines"; cat /tmp/runner_args.$$; fail=1; }
grep -q '^0[57]2[0-7] 0000: ' /tmp/runner_args.$$ || { echo "FAIL: the listing does not start at 0000"; fail=1; }
grep -q '^af:[0-9a-f]\{4\},af' /tmp/runner_args.$$ || { echo "FAIL: no register dump"; fail=1; }
grep -q '^FE:0[0-7] 2A:' /tmp/runner_args.$$ || { echo "FAIL: no port line in the dump"; fail=1; }
# A long listing: all 2,000 lines, each whole, each starting where the one
# before ended (its address plus the bytes it lists).
"$run" --frames=0 --dis=0,2000 >/tmp/runner_args.$$ 2>&1
awk '
  /^[0-9A-F][0-9A-F][0-9A-F][0-9A-F] [0-9A-F][0-9A-F][0-9A-F][0-9A-F]: / {
    n++
    addr = 0
    for (i = 6; i <= 9; i++) addr = addr * 16 + index("0123456789ABCDEF", substr($0, i, 1)) - 1
    if (n > 1 && addr != want) { printf "line %d is at %04X, not %04X\n", n, addr, want; bad = 1 }
    k = split($0, parts, "  +")
    if (k < 2 || parts[k] !~ /^[0-9A-F][0-9A-F]( [0-9A-F][0-9A-F])*$/) { printf "line %d is cut: %s\n", n, $0; bad = 1 }
    want = (addr + split(parts[k], b, " ")) % 65536
  }
  END { if (n != 2000) { printf "%d listing lines, not 2000\n", n; bad = 1 } exit bad }
' /tmp/runner_args.$$ || { echo "FAIL: --dis=0,2000"; fail=1; }
rm -f /tmp/runner_args.$$
exit $fail
