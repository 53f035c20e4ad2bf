#!/usr/bin/env bash
# Runs the game for one frame with a fixed seed and checks its exit code and
# the log lines of its start-up and orderly shutdown.
set -u
game="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch/config"

out=$(timeout -s KILL 60 "$game" -seed 42 -frames 1 2>&1)
rc=$?
echo "$out"
fail=0
[ "$rc" -eq 0 ] || { echo "FAIL: exit code $rc, expected 0"; fail=1; }
for line in "app path: '$(dirname "$(readlink -f "$game")")/'" \
            "game_rnd_seed=42;" "closing..." "closed all systems"; do
  grep -qxF "$line" <<<"$out" || { echo "FAIL: missing log line: $line"; fail=1; }
done
# Lines come in the order of start-up and shutdown.
order=$(grep -nE "^(app path|game_rnd_seed|closing\.\.\.|closed all systems)" <<<"$out" | cut -d: -f2- | cut -c1-8 | tr '\n' '|')
[ "$order" = "app path|game_rnd|closing.|closed a|" ] || { echo "FAIL: order $order"; fail=1; }

# 120 frames to an orderly end, and steady frames take nothing from the heap.
out=$(OSTRELUND_FRAME_ALLOC_CHECK=1 timeout -s KILL 300 "$game" -seed 42 -frames 120 2>&1)
rc=$?
[ "$rc" -eq 0 ] || { echo "FAIL: -frames 120 gave exit code $rc"; echo "$out" | tail -20; fail=1; }
grep -qx "heap requests after frame 10: 0 in 110 frames" <<<"$out" \
  || { echo "FAIL: steady frames took memory: $(grep 'heap requests' <<<"$out")"; fail=1; }

# Without a window system the game fails loudly instead of reporting success.
out=$(SDL_VIDEODRIVER=bogus timeout -s KILL 60 "$game" -frames 3 2>&1)
rc=$?
[ "$rc" -eq 100 ] || { echo "FAIL: no video gave exit code $rc, expected 100"; fail=1; }
grep -qF "can't start video:" <<<"$out" || { echo "FAIL: no reason logged: $out"; fail=1; }
grep -qF "can't start the game: the window system is not available" <<<"$out" \
  || { echo "FAIL: no fatal message: $out"; fail=1; }
exit $fail
