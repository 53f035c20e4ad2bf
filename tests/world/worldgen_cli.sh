#!/usr/bin/env bash
# worldgen from the outside: output sizes and formats, the one-line errors
# with exit code 2, and that nothing is written or replaced on an error.
set -u
wg=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A complete run writes every output with its documented size.
"$wg" --seed 7 --flow-erosion 2:4 --water-steps 3 --out-heights "$dir/h.bin" \
    --out-surface "$dir/s.bin" --out-layers "$dir/l.bin" --out-water "$dir/w.bin" \
    --png "$dir/p" > "$dir/log" || fail "good run failed"
grep -qx 'game_rnd_seed=7;' "$dir/log" || fail "seed not logged first"
grep -q '^generated hmap in [0-9]* ms$' "$dir/log" || fail "build log missing"
grep -q '^computed     2 erosion flow iterations in' "$dir/log" || fail "flow log missing"
[ "$(stat -c %s "$dir/h.bin")" = 262144 ] || fail "heights size"
[ "$(stat -c %s "$dir/s.bin")" = 524288 ] || fail "surface size"
[ "$(stat -c %s "$dir/l.bin")" = 1572864 ] || fail "layers size"
[ "$(stat -c %s "$dir/w.bin")" = 1048576 ] || fail "water size"
for f in height color water; do
  [ "$(head -c 8 "$dir/p-$f.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] ||
    fail "p-$f.png is not a PNG"
done
# IHDR: 256 x 256, 16-bit grey for heights and water, 8-bit RGB for colours.
ihdr() { od -An -tx1 -j16 -N10 "$1" | tr -d ' \n'; }
[ "$(ihdr "$dir/p-height.png")" = 00000100000001001000 ] || fail "height PNG header"
[ "$(ihdr "$dir/p-water.png")" = 00000100000001001000 ] || fail "water PNG header"
[ "$(ihdr "$dir/p-color.png")" = 00000100000001000802 ] || fail "color PNG header"
ls "$dir" | grep -q tmp && fail "temporary files left behind"

# The same seed writes the same bytes.
"$wg" --seed 7 --flow-erosion 2:4 --water-steps 3 --out-heights "$dir/h2.bin" > /dev/null
cmp -s "$dir/h.bin" "$dir/h2.bin" || fail "same seed, different heights"

# Bad arguments: one line naming the problem, exit code 2, nothing written.
check_error() {
  local expect=$1; shift
  "$wg" "$@" > "$dir/out" 2> "$dir/err"
  local rc=$?
  [ $rc = 2 ] || fail "exit $rc for: $*"
  grep -q -- "$expect" "$dir/err" || fail "message for $*: $(cat "$dir/err")"
  [ "$(grep -c '^worldgen: ' "$dir/err")" = 1 ] || fail "not one error line for: $*"
}
echo keep > "$dir/keep.bin"
check_error "unknown option '--bogus'" --seed 1 --bogus --out-heights "$dir/keep.bin"
check_error "missing value after --water-steps" --seed 1 --water-steps
check_error "seed 'abc' is not a number" --seed abc --out-heights "$dir/keep.bin"
check_error "layer type 17 is outside -1..16" --seed 1 --flow-erosion 3:17 --out-heights "$dir/keep.bin"
check_error "missing --seed N" --out-heights "$dir/keep.bin"
check_error "can't write '$dir/no/such/dir/h.bin'" --seed 1 --out-heights "$dir/keep.bin" \
    --out-heights "$dir/new.bin" --out-water "$dir/no/such/dir/h.bin"
[ "$(cat "$dir/keep.bin")" = keep ] || fail "an existing output was replaced on error"
[ -e "$dir/new.bin" ] && fail "an output was written although another failed"
ls "$dir" | grep -q tmp && fail "temporary files left behind after an error"
check_error "output '$dir/x.bin' is named twice" --seed 1 --out-heights "$dir/x.bin" --out-water "$dir/x.bin"

"$wg" --help | grep -q '^usage: worldgen --seed N' || fail "--help"
echo "worldgen command line: ok"
