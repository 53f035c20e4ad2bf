#!/usr/bin/env bash
# Runs the game in a window on a private X server (Xvfb, with the openbox
# window manager unless told otherwise) and drives it with real X input.
#   game_xvfb.sh GAME frames      -frames 120 runs to an orderly end
#   game_xvfb.sh GAME alt-enter   Alt-Enter goes full screen and back
#   game_xvfb.sh GAME fullscreen-start  a run started full screen returns to
#                                 half the screen at the top-left corner
#   game_xvfb.sh GAME resize      resizing the window resizes the back buffer
#   game_xvfb.sh GAME alt-f4      Alt-F4 (the window manager's close) ends it
#   game_xvfb.sh GAME alt-f4-nowm Alt-F4 without a window manager: the
#                                 game's own default handling closes it
# Exit 77 = skipped.
set -u
game="$1"
mode="$2"
source "$(dirname "$0")/../xvfb_session.sh"
need_tools xdotool xwininfo
if [ "$mode" = alt-f4-nowm ]; then start_x_session; else start_x_session wm; fi
fail_log="$scratch/game.log"

# ---------------------------------------------------------------- helpers
game_pid=
start_game() {
  "$game" -seed 7 "$@" >"$scratch/game.log" 2>&1 &
  game_pid=$!
  track_pid "$game_pid"
}

# Waits up to $1 seconds for the game to end; sets game_rc.
wait_game() {
  local limit=$(( $1 * 20 ))
  for _ in $(seq "$limit"); do
    kill -0 "$game_pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$game_pid" 2>/dev/null; then
    kill -9 "$game_pid"
    wait "$game_pid" 2>/dev/null
    fail "the game did not end within $1 s"
  fi
  wait "$game_pid"
  game_rc=$?
}

# Waits up to 10 s for a line in the game's log: the window can change before
# the device has finished its reset and logged it.
wait_log() {
  for _ in $(seq 200); do
    grep -q "$1" "$scratch/game.log" && return 0
    sleep 0.05
  done
  return 1
}

find_window() {
  local w=
  for _ in $(seq 600); do
    w=$(xdotool search --onlyvisible --name '^Ostrelund 0\.01 Tech DEMO$' 2>/dev/null | head -n1)
    [ -n "$w" ] && break
    kill -0 "$game_pid" 2>/dev/null || fail "the game ended before its window appeared"
    sleep 0.05
  done
  [ -n "$w" ] || fail "no game window"
  echo "$w"
}

# Waits up to 10 s until the window's size is $2 x $3.
wait_size() {
  local win=$1 want_w=$2 want_h=$3 g= w h
  for _ in $(seq 200); do
    g=$(geometry "$win")
    read -r _ _ w h <<<"$g"
    if [ "$w" = "$want_w" ] && [ "$h" = "$want_h" ]; then echo "$g"; return 0; fi
    sleep 0.05
  done
  echo "$g"
  return 1
}

# Waits until start-up is over; skips when the render device is still the
# placeholder, which cannot switch modes.
need_real_device() {
  for _ in $(seq 600); do
    grep -q "^total start-up time" "$scratch/game.log" && break
    kill -0 "$game_pid" 2>/dev/null || fail "the game ended during start-up"
    sleep 0.05
  done
  grep -q "^total start-up time" "$scratch/game.log" || fail "start-up did not finish"
  if ! grep -q "^init d3d ok" "$scratch/game.log"; then
    echo "SKIP: the render device is a placeholder that cannot switch modes"
    exit 77
  fi
}

check_orderly_end() {
  [ "$game_rc" -eq 0 ] || fail "exit code $game_rc, expected 0"
  grep -qxF "closed all systems" "$scratch/game.log" || fail "no orderly shutdown in the log"
  if grep -q "^ERROR" "$scratch/game.log"; then fail "the log reports an error"; fi
  grep -qxF "video driver: 'x11'" "$scratch/game.log" || fail "the game did not use the X server"
}

# ---------------------------------------------------------------- cases
case "$mode" in
frames)
  # The steady-frame rule: after start-up, frames and update steps take
  # nothing from the heap.
  # Each frame draws the whole terrain: give a loaded machine's software
  # renderer time.
  OSTRELUND_FRAME_ALLOC_CHECK=1 start_game -win -720 -frames 120
  wait_game 300
  check_orderly_end
  grep -q "^heap requests after frame 10: 0 in 110 frames$" "$scratch/game.log" \
    || fail "steady frames took memory: $(grep 'heap requests' "$scratch/game.log")"
  ;;

alt-enter)
  start_game -win -360
  win=$(find_window) || fail "$win"
  need_real_device
  g0=$(wait_size "$win" 640 360) || fail "window is not 640x360 at start: $g0"
  # Centred in the work area (the whole screen here: no panels).
  # The window manager frames the window first and the game places it again
  # afterwards; on a loaded machine that can take a while.
  for _ in $(seq 200); do
    [ "$(geometry "$win")" = "320 332 640 360" ] && break
    sleep 0.05
  done
  g0=$(geometry "$win")
  [ "$g0" = "320 332 640 360" ] || fail "window is not centred: $g0"
  focus "$win"
  xdotool key alt+Return
  g1=$(wait_size "$win" $SCREEN_W $SCREEN_H) || fail "not full screen after Alt-Enter: $g1"
  read -r x1 y1 _ _ <<<"$g1"
  [ "$x1" -eq 0 ] && [ "$y1" -eq 0 ] || fail "full-screen window not at the origin: $g1"
  wait_log "resized d3d to ${SCREEN_W}x${SCREEN_H} fullscreen" \
    || fail "the device was not switched to full screen"
  focus "$win"
  xdotool key alt+Return
  g2=$(wait_size "$win" 640 360) || fail "not back to the window after Alt-Enter: $g2"
  echo "geometry (x y w h): window $g0, full screen $g1, window $g2"
  read -r x0 y0 _ _ <<<"$g0"
  read -r x2 y2 _ _ <<<"$g2"
  [ "$g2" = "$g0" ] || fail "window moved from ($g0) to ($g2)"
  wait_log "resized d3d to 640x360 windowed" \
    || fail "the device was not switched back to a window"
  focus "$win"
  xdotool key alt+F4
  wait_game 30
  check_orderly_end
  ;;

fullscreen-start)
  start_game -fullscr
  win=$(find_window) || fail "$win"
  need_real_device
  g0=$(wait_size "$win" $SCREEN_W $SCREEN_H) || fail "not full screen at start: $g0"
  focus "$win"
  xdotool key alt+Return
  half_w=$(( SCREEN_W / 2 )); half_h=$(( SCREEN_H / 2 ))
  g1=$(wait_size "$win" $half_w $half_h) || fail "not a ${half_w}x${half_h} window after Alt-Enter: $g1"
  read -r x1 y1 _ _ <<<"$g1"
  # Top-left corner of the screen (a window manager may keep the frame on it).
  [ "$x1" -le 2 ] && [ "$y1" -le 30 ] || fail "window not at the top-left corner: $g1"
  focus "$win"
  xdotool key alt+Return
  g2=$(wait_size "$win" $SCREEN_W $SCREEN_H) || fail "not full screen again: $g2"
  echo "geometry (x y w h): full screen $g0, window $g1, full screen $g2"
  focus "$win"
  xdotool key alt+F4
  wait_game 30
  check_orderly_end
  ;;

resize)
  start_game -win -360
  win=$(find_window) || fail "$win"
  need_real_device
  xdotool windowsize "$win" 800 600
  g=$(wait_size "$win" 800 600) || fail "the window did not take the new size: $g"
  wait_log "resized d3d to 800x600 windowed" \
    || fail "the back buffer did not follow the window's size"
  focus "$win"
  xdotool key alt+F4
  wait_game 30
  check_orderly_end
  ;;

alt-f4 | alt-f4-nowm)
  start_game -win -360
  win=$(find_window) || fail "$win"
  # The window carries the program's 32 x 32 icon and its title.
  xprop -id "$win" _NET_WM_ICON | grep -q 'Icon (32 x 32)' || fail "the window has no icon"
  focus "$win"
  xdotool key alt+F4
  wait_game 30
  check_orderly_end
  ;;

*)
  echo "unknown mode $mode"; exit 2 ;;
esac
[ -n "${SHOW_LOG:-}" ] && cat "$scratch/game.log"
echo "OK: $mode"
exit 0
