#!/usr/bin/env bash
# Runs the game for one frame with and without OSTRELUND_HEAP_STATS and checks
# that the heap's three statistics lines appear on standard error at the end
# of the orderly shutdown only when asked for.
set -u
game="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch/config"
fail=0

OSTRELUND_HEAP_STATS=1 timeout -s KILL 60 "$game" -seed 7 -frames 1 >"$scratch/out" 2>"$scratch/err"
rc=$?
cat "$scratch/out" "$scratch/err"
[ "$rc" -eq 0 ] || { echo "FAIL: exit code $rc"; fail=1; }
grep -qxF "closed all systems" "$scratch/out" || { echo "FAIL: no orderly shutdown"; fail=1; }
stats=$(grep -E "^(max system bytes|system bytes    |in use bytes    ) = +[0-9]+$" "$scratch/err")
[ "$(wc -l <<<"$stats")" -eq 3 ] || { echo "FAIL: statistics lines: '$stats'"; fail=1; }
order=$(cut -c1-6 <<<"$stats" | tr '\n' '|')
[ "$order" = "max sy|system|in use|" ] || { echo "FAIL: order $order"; fail=1; }
for off in "" 0; do
  if [ -z "$off" ]; then
    env -u OSTRELUND_HEAP_STATS timeout -s KILL 60 "$game" -seed 7 -frames 1 >/dev/null 2>"$scratch/err"
  else
    OSTRELUND_HEAP_STATS=0 timeout -s KILL 60 "$game" -seed 7 -frames 1 >/dev/null 2>"$scratch/err"
  fi
  if grep -q "system bytes" "$scratch/err"; then
    echo "FAIL: statistics printed with OSTRELUND_HEAP_STATS='${off}'"; fail=1
  fi
done
exit $fail
