#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and the sanitizers, and runs them.
#   fuzz.sh build                  build every target into build-fuzz/fuzz/
#   fuzz.sh list                   name the targets
#   fuzz.sh run TARGET SECONDS     fuzz one target; its corpus grows in
#                                  build-fuzz/corpus/TARGET, seeded from
#                                  fuzz/seeds/TARGET when that folder exists
# A crash, hang (over 10 s on one input) or sanitizer report fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"

configure_and_build() {
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRELUND_FUZZ=ON \
    -DOSTRELUND_TESTS=OFF -DOSTRELUND_BENCH=OFF >/dev/null
  cmake --build "$build" --target fuzz_all
}

case "${1:-}" in
  build) configure_and_build ;;
  list) ls "$build/fuzz" 2>/dev/null || true ;;
  run)
    target="$2"; seconds="$3"
    [ -x "$build/fuzz/$target" ] || configure_and_build
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    seeds=()
    [ -d "$root/fuzz/seeds/$target" ] && seeds=("$root/fuzz/seeds/$target")
    cd "$build"
    export OSTRELUND_NO_ERROR_BOX=1
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=1 "$corpus" "${seeds[@]}"
    ;;
  *) echo "usage: fuzz.sh build | list | run TARGET SECONDS" >&2; exit 2 ;;
esac
