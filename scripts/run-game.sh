#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs the game. Arguments
# are passed to the game (for example: -720 -seed 42).
#
# On a machine without a screen (no DISPLAY or WAYLAND_DISPLAY), the game
# runs for a few seconds with SDL's offscreen driver and leaves a picture of
# its world, whose path is printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" run
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DOSTRELUND_TESTS=OFF -DOSTRELUND_BENCH=OFF >/dev/null
cmake --build "$root/build" --target game launcher
game="$root/build/bin/game"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${SDL_VIDEODRIVER:-}" ]; then
  picture="$root/build/bin/shots/world.png"
  mkdir -p "$(dirname "$picture")"
  echo "No screen here: running the game offscreen for a few seconds..."
  # Nobody can answer an error box, and Mesa's shader cache stays private.
  export SDL_VIDEODRIVER=offscreen OSTRELUND_NO_ERROR_BOX=1
  export MESA_SHADER_CACHE_DIR="$root/build/mesa-cache"
  "$game" -720 -frames 60 "$@" -shot "$picture"
  echo
  echo "The game ran without a screen. A picture of its world: $picture"
  echo "(on a desktop, 'bash scripts/run-game.sh' opens the game in a window;"
  echo " 'build/bin/launcher' starts the launcher)"
  exit 0
fi
exec "$game" "$@"
