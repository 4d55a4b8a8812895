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
expect 0 --help
"$run" --model=64 2>&1 | grep -q "bad --model" || { echo "FAIL: no message for a bad model"; fail=1; }
rm -f /tmp/runner_args.$$
exit $fail
