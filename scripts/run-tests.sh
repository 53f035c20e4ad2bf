#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" test
build="$root/build-tests"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
# Tests never wait for a person: no error boxes, a private Mesa shader cache.
export OSTRELUND_NO_ERROR_BOX=1
export MESA_SHADER_CACHE_DIR="$build/mesa-cache"
cd "$build"
ctest --output-on-failure -j2 --timeout 900
