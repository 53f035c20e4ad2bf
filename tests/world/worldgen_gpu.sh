#!/usr/bin/env bash
# worldgen --gpu-flow-erosion with an OpenGL context (run by
# run_with_display.sh under Xvfb or the offscreen driver): no passes give the
# CPU build's heights byte for byte, passes change them and log as specified.
set -u
wg=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$wg" --seed 9 --out-heights "$dir/cpu.raw" --out-layers "$dir/cpu_l.raw" > /dev/null ||
  fail "CPU run"
"$wg" --seed 9 --gpu-flow-erosion 0:5:0 --out-heights "$dir/gpu0.raw" \
    --out-layers "$dir/gpu0_l.raw" > "$dir/log0" || fail "GPU run without passes: $(cat "$dir/log0")"
cmp -s "$dir/cpu.raw" "$dir/gpu0.raw" || fail "no passes changed the heights"
cmp -s "$dir/cpu_l.raw" "$dir/gpu0_l.raw" || fail "no passes changed the layers"
grep -qx 'remaining sediment: min 0.000  max 0.000  avg 0.000  total 0' "$dir/log0" ||
  fail "sediment log of no passes"

"$wg" --seed 9 --gpu-flow-erosion 70:5:10 --out-heights "$dir/gpu.raw" \
    --out-layers "$dir/gpu_l.raw" > "$dir/log" || fail "GPU run: $(cat "$dir/log")"
grep -q '^computed    80 erosion flow iterations on GPU in ' "$dir/log" || fail "GPU log"
cmp -s "$dir/cpu.raw" "$dir/gpu.raw" && fail "80 passes changed nothing"
cmp -s "$dir/cpu_l.raw" "$dir/gpu_l.raw" && fail "80 passes recorded nothing in the layers"
ls "$dir" | grep -q tmp && fail "temporary files left behind"
echo "worldgen GPU flow erosion: ok"
