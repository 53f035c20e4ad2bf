#!/usr/bin/env bash
# Installs the Debian packages the project needs, if any are missing.
#   install-deps.sh run    what building and running the programs needs
#   install-deps.sh test   that, plus what the tests, fuzzers and benchmarks need
set -euo pipefail

run_pkgs=(cmake ninja-build g++ pkg-config libfreetype-dev xfonts-base
          libsdl2-dev libepoxy-dev libstb-dev libpng-dev glslang-tools
          libgl1-mesa-dri libgl1 libegl1 libegl-mesa0 libglx-mesa0)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev
           xvfb xauth xdotool xfonts-base openbox x11-utils valgrind python3)

pkgs=("${run_pkgs[@]}")
[ "${1:-run}" = test ] && pkgs+=("${test_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
