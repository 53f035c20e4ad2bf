#!/usr/bin/env bash
# The game's text layer in a real window on a private X server: the help text
# and the overlay are drawn over the frames, PrintScreen (injected with
# xdotool) writes a PNG of the window into "shots/" beside the program, and
# without that folder the screenshot fails with its log line only.
#   text_xvfb.sh GAME
# Set SHOT_OUT=FILE to keep a copy of the screenshot for a look at it.
# Exit 77 = skipped.
set -u
game="$1"
bin=$(cd "$(dirname "$game")" && pwd)
source "$(dirname "$0")/../xvfb_session.sh"
need_tools xdotool
start_x_session
fail_log="$scratch/game.log"

# A copy of the program (it finds its data beside its own file) with the
# data files linked and a shots folder of its own.
mkdir "$scratch/bin" "$scratch/bin/shots"
cp "$game" "$scratch/bin/game"
for f in "$bin"/*; do
  case "$(basename "$f")" in
    cache|*.dds|*.tga|*.nut) ln -s "$f" "$scratch/bin/$(basename "$f")" ;;
  esac
done

"$scratch/bin/game" -720 -seed 7 >"$scratch/game.log" 2>&1 &
game_pid=$!
track_pid "$game_pid"

wait_log() { # PATTERN SECONDS
  for _ in $(seq $(( $2 * 20 ))); do
    grep -q "$1" "$scratch/game.log" && return 0
    kill -0 "$game_pid" 2>/dev/null || fail "the game ended early"
    sleep 0.05
  done
  return 1
}

wait_log "total start-up time" 120 || fail "the game did not start"
grep -q "font scale: 3" "$scratch/game.log" || fail "no 'font scale: 3' for 720 lines"
window=$(xdotool search --onlyvisible --name '^Ostrelund 0\.01 Tech DEMO$' | head -n1)
[ -n "$window" ] || fail "no game window"
xdotool windowfocus --sync "$window" 2>/dev/null
sleep 1 # a few frames, so the overlay has statistics

xdotool key --window "$window" Print
wait_log "screenshot captured to 'shots/shot[0-9_]*\.png' in [0-9]* ms" 20 \
  || fail "no screenshot log line"
name=$(sed -n "s/^screenshot captured to '\(.*\)' in .*/\1/p" "$scratch/game.log" | head -n1)
png="$scratch/bin/$name"
[ -f "$png" ] || fail "no file $png"
# A PNG of the window's 1280 x 720 pixels, RGBA.
[ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "not a PNG"
[ "$(od -An -tx1 -j16 -N10 "$png" | tr -d ' \n')" = 00000500000002d00806 ] \
  || fail "PNG header is not 1280 x 720 RGBA"
[ -n "${SHOT_OUT:-}" ] && cp "$png" "$SHOT_OUT"

# Without the folder: the failure line and nothing else.
rm -rf "$scratch/bin/shots"
xdotool key --window "$window" Print
wait_log "failed to save screenshot to 'shots/shot" 20 || fail "no failure line without shots/"
[ ! -e "$scratch/bin/shots" ] || fail "the screenshot created shots/"

kill -9 "$game_pid"
echo "ok: $name"
