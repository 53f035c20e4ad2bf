#!/usr/bin/env bash
# Installs what is missing, builds both programs and runs the game. Arguments
# are passed to the game (for example: -720 -seed 42).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" run
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DOSTRELUND_TESTS=OFF -DOSTRELUND_BENCH=OFF >/dev/null
cmake --build "$root/build" --target game launcher
exec "$root/build/bin/game" "$@"
