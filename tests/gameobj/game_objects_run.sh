#!/usr/bin/env bash
# Runs the game with the showcase objects for 200 frames, in a window on a
# private X server or with SDL's offscreen driver, and checks that it ends in
# order (exit code 0; a full object table would be a fatal error, exit 100)
# and that the objects' steps and drawing take nothing from the heap.
#   game_objects_run.sh xvfb|offscreen GAME
set -u
mode="$1"
game="$2"
here=$(cd "$(dirname "$0")" && pwd)
out=$(OSTRELUND_FRAME_ALLOC_CHECK=1 "$here/../render/run_with_display.sh" "$mode" "$game" -seed 42 -objects -frames 200 -360 2>&1)
rc=$?
echo "$out" | tail -n 20
fail=0
[ "$rc" -eq 0 ] || { echo "FAIL: exit code $rc, expected 0"; fail=1; }
grep -qxF "closed all systems" <<<"$out" || { echo "FAIL: no orderly shutdown"; fail=1; }
grep -qxF "heap requests after frame 10: 0 in 190 frames" <<<"$out" \
  || { echo "FAIL: steady frames took memory"; fail=1; }
if grep -q "ERROR:" <<<"$out"; then echo "FAIL: an error was reported"; fail=1; fi
exit $fail
