#!/usr/bin/env bash
# Runs the launcher in a window on a private X server (Xvfb with openbox)
# and clicks it with real X input. The launcher is copied into a scratch
# folder with its font and a stand-in `game` that writes down how it was
# started, so Start can be observed without running the real game.
#   launcher_xvfb.sh LAUNCHER MODE [FONT]
#     quit          anti-aliasing clicked twice, then Quit: stores 4
#     start         Start stores the flags and starts `game` beside it
#     close         Alt-F4 ends it and stores nothing
#     stored        stored flags 3 come back unchanged through Quit
#     visit-site    Visit site asks the desktop to open the page; the
#                   launcher goes on
#     resize        a resized window gets a back buffer of its size
#     no-font       without font.tga the launcher ends with the fatal error
# FONT defaults to font.tga beside LAUNCHER. SHOT_DIR=folder keeps
# screenshots of the window (PNG) there. Exit 77 = skipped.
set -u
launcher_src="$1"
mode="$2"
font="${3:-$(dirname "$1")/font.tga}"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../xvfb_session.sh"
need_tools xdotool xwininfo xprop
[ -z "${SHOT_DIR:-}" ] || need_tools xwd python3
[ "$mode" = no-font ] || [ -f "$font" ] || { echo "SKIP: no font image at $font"; exit 77; }
start_x_session wm
fail_log="$scratch/launcher.log"

app="$scratch/app"
mkdir -p "$app" "$scratch/bin"
cp "$launcher_src" "$app/launcher"
[ "$mode" = no-font ] || cp "$font" "$app/font.tga"
cat >"$app/game" <<'EOF'
#!/bin/sh
# Stand-in for the game: records its own path and its argument count.
echo "$0 $#" >"$(dirname "$0")/game-started"
EOF
chmod +x "$app/game"
# The desktop's opener of web addresses, replaced by one that writes down
# what it was asked.
cat >"$scratch/bin/xdg-open" <<EOF
#!/bin/sh
echo "\$@" >"$scratch/opened-url"
EOF
chmod +x "$scratch/bin/xdg-open"
export PATH="$scratch/bin:$PATH"
settings="$XDG_CONFIG_HOME/Pellovar Games/Ostrelund/settings"

# ---------------------------------------------------------------- helpers
pid=
start_launcher() {
  "$app/launcher" >"$scratch/launcher.log" 2>&1 &
  pid=$!
  track_pid "$pid"
}

# Waits up to $1 seconds for the launcher to end; sets rc.
wait_end() {
  for _ in $(seq $(( $1 * 20 ))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -9 "$pid"
    wait "$pid" 2>/dev/null
    fail "the launcher did not end within $1 s"
  fi
  wait "$pid"
  rc=$?
}

find_window() {
  local w=
  for _ in $(seq 400); do
    w=$(xdotool search --onlyvisible --name '^Ostrelund Launcher$' 2>/dev/null | head -n1)
    [ -n "$w" ] && grep -q "^total start-up time" "$scratch/launcher.log" && break
    kill -0 "$pid" 2>/dev/null || fail "the launcher ended before its window appeared"
    sleep 0.05
  done
  [ -n "$w" ] || fail "no launcher window"
  echo "$w"
}

wait_log() {
  for _ in $(seq 200); do
    grep -q "$1" "$scratch/launcher.log" && return 0
    sleep 0.05
  done
  return 1
}

# Clicks at client pixel ($2, $3) of window $1: press, a pause, release.
click() {
  xdotool mousemove --window "$1" "$2" "$3"
  sleep 0.15
  xdotool mousedown 1
  sleep 0.1
  xdotool mouseup 1
  sleep 0.15
}

# Keeps a PNG of the window's client area as $SHOT_DIR/launcher-$1.png.
screenshot() {
  [ -n "${SHOT_DIR:-}" ] || return 0
  sleep 0.3 # a redraw comes within 1/30 s
  local x y w h
  read -r x y w h <<<"$(geometry "$2")"
  xwd -root -silent >"$scratch/shot.xwd" || fail "xwd failed"
  python3 "$here/xwdToPng.py" "$scratch/shot.xwd" "$SHOT_DIR/launcher-$1.png" "$x" "$y" "$w" "$h" \
    || fail "could not convert the screenshot"
}

check_orderly_end() {
  [ "$rc" -eq 0 ] || fail "exit code $rc, expected 0"
  grep -qxF "closed all systems" "$scratch/launcher.log" || fail "no orderly shutdown in the log"
  if grep -q "^ERROR" "$scratch/launcher.log"; then fail "the log reports an error"; fi
  grep -qxF "video driver: 'x11'" "$scratch/launcher.log" || fail "the launcher did not use the X server"
}

stored_flags() {
  [ -f "$settings" ] || { echo none; return; }
  sed -n 's/^flags=dword:\([0-9]*\)$/\1/p' "$settings"
}

# Client positions of the buttons in the 640 x 480 window (scale 2).
WINDOW_MODE="320 162"
ANTIALIASING="320 226"
START="534 406"
QUIT="106 406"
VISIT_SITE="320 406"

# ---------------------------------------------------------------- cases
case "$mode" in
quit)
  start_launcher
  win=$(find_window) || fail "$win"
  g=$(geometry "$win")
  read -r _ _ w h <<<"$g"
  [ "$w $h" = "640 480" ] || fail "the client area is $w x $h, not 640 x 480"
  xprop -id "$win" _NET_WM_ICON | grep -q 'Icon (32 x 32)' || fail "the window has no icon"
  wait_log "resized screen buffer to 640x480" || fail "the back buffer was not sized to the window"
  screenshot defaults "$win"
  click "$win" $ANTIALIASING
  screenshot antialiasing-on "$win"
  click "$win" $ANTIALIASING
  [ "$(stored_flags)" = none ] || fail "toggling stored something"
  click "$win" $QUIT
  wait_end 20
  check_orderly_end
  [ "$(stored_flags)" = 4 ] || fail "stored flags $(stored_flags), expected 4"
  ;;

start)
  start_launcher
  win=$(find_window) || fail "$win"
  click "$win" $WINDOW_MODE
  click "$win" $START
  wait_end 20
  check_orderly_end
  [ "$(stored_flags)" = 5 ] || fail "stored flags $(stored_flags), expected 5"
  for _ in $(seq 100); do [ -s "$app/game-started" ] && break; sleep 0.05; done
  [ -s "$app/game-started" ] || fail "the game was not started"
  [ "$(cat "$app/game-started")" = "$app/game 0" ] \
    || fail "the game was started as '$(cat "$app/game-started")'"
  ;;

close)
  start_launcher
  win=$(find_window) || fail "$win"
  click "$win" $ANTIALIASING
  focus "$win"
  xdotool key alt+F4
  wait_end 20
  check_orderly_end
  [ "$(stored_flags)" = none ] || fail "closing stored flags $(stored_flags)"
  ;;

stored)
  mkdir -p "$(dirname "$settings")"
  printf 'flags=dword:11\n' >"$settings"
  start_launcher
  win=$(find_window) || fail "$win"
  screenshot stored-11 "$win"
  click "$win" $QUIT
  wait_end 20
  check_orderly_end
  # Only the three option bits are read and written.
  [ "$(stored_flags)" = 3 ] || fail "stored flags $(stored_flags), expected 3"
  ;;

visit-site)
  start_launcher
  win=$(find_window) || fail "$win"
  click "$win" $VISIT_SITE
  for _ in $(seq 100); do [ -s "$scratch/opened-url" ] && break; sleep 0.05; done
  [ -s "$scratch/opened-url" ] || fail "no web page was opened"
  grep -q '^https://' "$scratch/opened-url" || fail "opened '$(cat "$scratch/opened-url")'"
  kill -0 "$pid" 2>/dev/null || fail "the launcher ended after Visit site"
  click "$win" $QUIT
  wait_end 20
  check_orderly_end
  ;;

resize)
  start_launcher
  win=$(find_window) || fail "$win"
  xdotool windowsize "$win" 1000 700
  wait_log "resized screen buffer to 1000x700" || fail "the back buffer did not follow the window"
  screenshot 1000x700 "$win"
  # The screen is centred: Quit's centre moved by (180, 110).
  click "$win" 286 516
  wait_end 20
  check_orderly_end
  [ "$(stored_flags)" = 4 ] || fail "stored flags $(stored_flags), expected 4"
  ;;

no-font)
  start_launcher
  wait_end 20
  [ "$rc" -eq 100 ] || fail "exit code $rc, expected 100"
  grep -qxF "ERROR: can't load font from font.tga" "$scratch/launcher.log" \
    || fail "no font error in the log"
  grep -qxF "closed all systems" "$scratch/launcher.log" || fail "no orderly shutdown in the log"
  [ "$(stored_flags)" = none ] || fail "a failed start stored flags"
  ;;

*)
  echo "unknown mode $mode"; exit 2 ;;
esac
[ -n "${SHOW_LOG:-}" ] && cat "$scratch/launcher.log"
echo "OK: $mode"
exit 0
