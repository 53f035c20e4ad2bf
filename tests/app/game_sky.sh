#!/usr/bin/env bash
# The sky script in the running game (SDL's offscreen driver):
#   - a "sky.nut" that does not compile at start-up is fatal: "error in sky
#     script", exit code 100;
#   - one that breaks while the game runs is reported as "Error in sky
#     script:" and the game goes on;
#   - the fixed file is picked up again within about a second;
#   - the game still ends in order.
# The game is copied into a scratch folder with its data (it finds its data
# beside its own file), so the test can edit the sky script there.
set -u
game="$1"
data=$(dirname "$(readlink -f "$game")")
scratch=$(mktemp -d)
game_pid=""
cleanup() {
  if [ -n "$game_pid" ]; then kill -KILL "$game_pid" 2>/dev/null; wait "$game_pid" 2>/dev/null; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$scratch/config"
export MESA_SHADER_CACHE_DIR="$scratch/mesa-cache"
export OSTRELUND_NO_ERROR_BOX=1
export SDL_VIDEODRIVER=offscreen
unset DISPLAY

cp "$game" "$scratch/game"
ln -s "$data/cache" "$scratch/cache"
for f in detail.dds foam.dds font.tga; do ln -s "$data/$f" "$scratch/$f"; done
sky="$scratch/sky.nut"
log="$scratch/game.log"
fail=0
failed() { echo "FAIL: $*"; fail=1; }

# Waits up to $2 seconds for the log to hold the fixed text $1.
wait_for() {
  for _ in $(seq $(( $2 * 20 ))); do
    grep -qF -- "$1" "$log" && return 0
    sleep 0.05
  done
  return 1
}

good_script() { # $1: a word the function prints when called
  cat >"$sky" <<EOF
function get_sky_colors(angle) {
  print("sky called: $1\n");
  local out = [];
  for (local i = 0; i < 10; i += 1) out.append([0.5, 0.5, 0.5]);
  return out;
}
EOF
}

# ---------------------------------------------------------------- start-up
printf 'function get_sky_colors(angle) {\n  return [;\n}\n' >"$sky"
timeout -s KILL 60 "$scratch/game" -360 -seed 1 -frames 1 >"$log" 2>&1
rc=$?
[ "$rc" -eq 100 ] || failed "syntax error at start-up: exit code $rc, expected 100"
grep -qxF "ERROR: error in sky script" "$log" || failed "no fatal 'error in sky script'"
grep -qE "^bin/$scratch/sky.nut\(2,[0-9]+\): error: " "$log" || failed "no compiler message"
grep -qxF "closed all systems" "$log" || failed "no orderly shutdown after the fatal error"

# ---------------------------------------------------------------- while running
good_script first
"$scratch/game" -360 -seed 1 >"$log" 2>&1 &
game_pid=$!
wait_for "total start-up time" 60 || failed "the game did not start"
grep -qF "sky called: first" "$log" || failed "the script was not called at start-up"

# Broken while running: reported, the game goes on.
sleep 1.1 # a new modification time whatever the file system's resolution
printf 'function get_sky_colors(angle) {\n  return null.x;\n}\n' >"$sky"
wait_for "ERROR: Error in sky script:" 10 || failed "the broken script was not reported"
grep -qF "CALLSTACK" "$log" || failed "no call stack for the run-time error"
kill -0 "$game_pid" 2>/dev/null || failed "the game ended after the script broke"

# Fixed: picked up within about a second.
sleep 1.1
good_script fixed
start=$(date +%s%N)
wait_for "sky called: fixed" 10 || failed "the fixed script was not picked up"
took=$(( ($(date +%s%N) - start) / 1000000 ))
echo "fixed script picked up after $took ms"
# The check runs once a second between frames; a machine busy with other
# tests can stretch frames of the software renderer, hence the margin.
[ "$took" -le 5000 ] || failed "the fixed script took $took ms"

kill -INT "$game_pid"
for _ in $(seq 200); do kill -0 "$game_pid" 2>/dev/null || break; sleep 0.05; done
wait "$game_pid"
rc=$?
game_pid=""
[ "$rc" -eq 0 ] || failed "exit code $rc after SIGINT, expected 0"
grep -qxF "closed all systems" "$log" || failed "no orderly shutdown"
[ "$fail" -eq 0 ] || cat "$log"
exit $fail
