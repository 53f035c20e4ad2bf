#!/usr/bin/env bash
# Runs a test program against a real window system and Mesa:
#   run_with_display.sh xvfb PROGRAM [ARGS...]       a private Xvfb server
#   run_with_display.sh offscreen PROGRAM [ARGS...]  SDL's offscreen driver (EGL)
# The Xvfb server is started here and ended here; the program is killed with
# SIGKILL when it overruns (SDL turns SIGTERM into a quit event), and error
# boxes are switched off so that nothing waits for a person.
set -u
mode="$1"; shift
scratch=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill -KILL "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
export OSTRELUND_NO_ERROR_BOX=1
export MESA_SHADER_CACHE_DIR="$scratch/mesa-cache"
export XDG_CONFIG_HOME="$scratch/config"
case "$mode" in
  xvfb)
    command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 1; }
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -auth /dev/null \
      3>"$scratch/display" 2>"$scratch/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
      [ -s "$scratch/display" ] && break
      sleep 0.1
    done
    [ -s "$scratch/display" ] || { echo "Xvfb did not start:"; cat "$scratch/xvfb.log"; exit 1; }
    export DISPLAY=":$(head -n1 "$scratch/display")"
    unset SDL_VIDEODRIVER
    ;;
  offscreen)
    unset DISPLAY
    export SDL_VIDEODRIVER=offscreen
    ;;
  *) echo "usage: run_with_display.sh xvfb|offscreen PROGRAM [ARGS...]"; exit 2 ;;
esac
timeout -s KILL 600 "$@"
