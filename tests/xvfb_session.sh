# Sourced by test scripts that need a display: starts a private X server
# (Xvfb, which picks a free display number itself) and, if asked, the openbox
# window manager, and ends both with SIGKILL when the script exits. Programs
# started with track_pid are ended the same way: SDL turns SIGTERM into a
# quit request, and a stuck program must not outlive its test.
#   start_x_session [wm]     sets DISPLAY; exits 77 (skip) without Xvfb
# Provides $scratch (a folder removed at exit), fail MESSAGE, and for
# windows found with xdotool: geometry WINDOW and focus WINDOW.

SCREEN_W=${SCREEN_W:-1280}
SCREEN_H=${SCREEN_H:-1024}
scratch=$(mktemp -d)
session_pids=()

session_cleanup() {
  for p in "${session_pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap session_cleanup EXIT

track_pid() { session_pids+=("$1"); }

fail() {
  echo "FAIL: $* (after ${SECONDS} s)"
  [ -n "${fail_log:-}" ] && [ -f "$fail_log" ] && sed 's/^/  log: /' "$fail_log"
  exit 1
}

need_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
}

start_x_session() {
  need_tools Xvfb
  Xvfb -displayfd 3 -screen 0 "${SCREEN_W}x${SCREEN_H}x24" -nolisten tcp -noreset \
    3>"$scratch/display" 2>"$scratch/xvfb.log" &
  track_pid $!
  for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
  [ -s "$scratch/display" ] || { cat "$scratch/xvfb.log"; fail "Xvfb did not start"; }
  export DISPLAY=":$(head -n1 "$scratch/display")"
  if [ "${1:-}" = wm ]; then
    need_tools openbox xprop
    openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
    track_pid $!
    # The window manager is up once it announces itself on the root window.
    for _ in $(seq 100); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      sleep 0.05
    done
  fi
  export SDL_VIDEODRIVER=x11
  export OSTRELUND_NO_ERROR_BOX=1
  export XDG_CONFIG_HOME="$scratch/config"
  export MESA_SHADER_CACHE_DIR="$scratch/mesa-cache"
}

# Prints "X Y WIDTH HEIGHT" of the window's client area on the screen.
geometry() {
  xwininfo -id "$1" | awk '
    /Absolute upper-left X:/ {x=$NF} /Absolute upper-left Y:/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF}
    END {print x, y, w, h}'
}

# Gives the window the keyboard focus and waits until the X server agrees.
focus() {
  for _ in $(seq 50); do
    xdotool windowactivate "$1" 2>/dev/null || xdotool windowfocus "$1" 2>/dev/null
    sleep 0.1
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && { sleep 0.2; return 0; }
  done
  fail "the window never got the keyboard focus"
}
