#!/usr/bin/env bash
# The same world at -O0 and -O2: every output of worldgen built at the two
# optimisation levels must be byte for byte identical. Seed 12345 is run
# through every later step too; seed 14 has hills, plateaus and buildings.
set -u
o0=$1 o2=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0
for seed in 12345 14; do
  extra=()
  [ $seed = 12345 ] && extra=(--erode-again --flow-erosion 4:1 --water-steps 40)
  for level in O0 O2; do
    exe=$o0; [ $level = O2 ] && exe=$o2
    "$exe" --seed $seed "${extra[@]}" \
        --out-heights "$dir/$level-h.bin" --out-surface "$dir/$level-s.bin" \
        --out-layers "$dir/$level-l.bin" --out-water "$dir/$level-w.bin" > /dev/null ||
      { echo "FAIL: worldgen $level failed for seed $seed"; exit 1; }
  done
  for f in h s l w; do
    cmp "$dir/O0-$f.bin" "$dir/O2-$f.bin" ||
      { echo "FAIL: $f differs between -O0 and -O2 for seed $seed"; status=1; }
  done
done
[ $status = 0 ] && echo "-O0 and -O2 agree"
exit $status
