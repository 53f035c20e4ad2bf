#!/usr/bin/env bash
# The same world at -O0 and -O2: every output of worldgen built at the two
# optimisation levels must be byte for byte identical.
set -u
o0=$1 o2=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for level in O0 O2; do
  exe=$o0; [ $level = O2 ] && exe=$o2
  "$exe" --seed 12345 --erode-again --flow-erosion 4:1 --water-steps 40 \
      --out-heights "$dir/$level-h.bin" --out-surface "$dir/$level-s.bin" \
      --out-layers "$dir/$level-l.bin" --out-water "$dir/$level-w.bin" > /dev/null ||
    { echo "FAIL: worldgen $level failed"; exit 1; }
done
status=0
for f in h s l w; do
  cmp "$dir/O0-$f.bin" "$dir/O2-$f.bin" || { echo "FAIL: $f differs between -O0 and -O2"; status=1; }
done
[ $status = 0 ] && echo "-O0 and -O2 agree"
exit $status
