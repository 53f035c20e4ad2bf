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

# The same file under other names is refused too: ./x, a symbolic link, a
# hard link, a folder reached through a link.
echo keep > "$dir/a.raw"
ln -s a.raw "$dir/alias.raw"
ln "$dir/a.raw" "$dir/hard.raw"
ln -s . "$dir/here"
check_error "outputs '$dir/a.raw' and '$dir/./a.raw' are the same file" --seed 1 \
    --out-heights "$dir/a.raw" --out-water "$dir/./a.raw"
check_error "are the same file" --seed 1 --out-heights "$dir/a.raw" --out-water "$dir/alias.raw"
check_error "are the same file" --seed 1 --out-heights "$dir/a.raw" --out-water "$dir/hard.raw"
check_error "are the same file" --seed 1 --out-heights "$dir/new1.raw" --out-water "$dir/here/new1.raw"
[ "$(cat "$dir/a.raw")" = keep ] || fail "a file named twice was replaced"

# A folder among the outputs fails the run before anything is replaced.
mkdir "$dir/adir"
check_error "can't write '$dir/adir': Is a directory" --seed 1 --out-heights "$dir/a.raw" \
    --out-water "$dir/adir"
[ "$(cat "$dir/a.raw")" = keep ] || fail "an output was replaced although a later one is a folder"
ln -s nowhere "$dir/dangling"
check_error "can't write '$dir/dangling': it is a symbolic link to a missing file" --seed 1 \
    --out-heights "$dir/dangling"
rm "$dir/dangling"

# A symbolic link to a regular file: the file gets the output (keeping its
# permissions), the link stays a link.
chmod 640 "$dir/a.raw"
"$wg" --seed 1 --out-heights "$dir/alias.raw" > /dev/null || fail "writing through a link"
[ -L "$dir/alias.raw" ] || fail "the link was replaced"
[ "$(stat -c %s "$dir/a.raw")" = 262144 ] || fail "the linked file was not written"
[ "$(stat -c %a "$dir/a.raw")" = 640 ] || fail "the replaced file lost its permissions"

# A pipe is written in place, never replaced; without a reader the run fails
# at once with a clear message instead of waiting.
mkfifo "$dir/pipe"
cat "$dir/pipe" > "$dir/from_pipe" &
reader=$!
"$wg" --seed 1 --out-heights "$dir/pipe" > /dev/null || fail "writing into a pipe"
wait $reader
[ -p "$dir/pipe" ] || fail "the pipe was replaced"
[ "$(stat -c %s "$dir/from_pipe")" = 262144 ] || fail "the pipe's reader got the wrong size"
timeout 20 "$wg" --seed 1 --out-heights "$dir/pipe" > /dev/null 2> "$dir/err"
[ $? = 2 ] || fail "a pipe without a reader"
grep -q "can't write '$dir/pipe': no process reads from it" "$dir/err" ||
  fail "pipe message: $(cat "$dir/err")"

# Devices are written in place too, and a failed write gives its reason.
# (Private device nodes, so that a fault here could never replace the
# system's own; they need root.)
if mknod "$dir/null" c 1 3 2>/dev/null && mknod "$dir/full" c 1 7 2>/dev/null; then
  "$wg" --seed 1 --out-heights "$dir/null" > /dev/null || fail "writing to a null device"
  [ -c "$dir/null" ] || fail "the null device was replaced"
  check_error "can't write '$dir/full': No space left on device" --seed 1 \
      --out-heights "$dir/a.raw" --out-water "$dir/full"
  [ -c "$dir/full" ] || fail "the full device was replaced"
  [ "$(stat -c %s "$dir/a.raw")" = 262144 ] || fail "a.raw changed"
  "$wg" --seed 2 --out-heights "$dir/b.raw" > /dev/null
  cmp -s "$dir/a.raw" "$dir/b.raw" && fail "seed 2 wrote seed 1's heights"
  check_error "No space left on device" --seed 2 --out-heights "$dir/a.raw" --out-water "$dir/full"
  cmp -s "$dir/a.raw" "$dir/b.raw" && fail "an output was replaced although writing another failed"
else
  echo "(device cases skipped: mknod needs root)"
fi
ls "$dir" | grep -q tmp && fail "temporary files left behind"

# SIGINT and SIGTERM during the build remove the temporary files and end
# the run as the signal does. (Job control on, so that background runs do
# not ignore SIGINT.)
set -m
for sig in INT TERM; do
  "$wg" --seed 1 --flow-erosion 1000000:-1 --out-heights "$dir/sig.raw" > /dev/null 2>&1 &
  pid=$!
  for _ in $(seq 200); do
    ls "$dir" | grep -q 'sig.raw.*tmp' && break
    sleep 0.05
  done
  ls "$dir" | grep -q 'sig.raw.*tmp' || fail "no temporary file appeared"
  kill -$sig $pid
  wait $pid
  rc=$?
  [ $rc = $((128 + $(kill -l $sig))) ] || fail "SIG$sig: exit $rc"
  ls "$dir" | grep -q tmp && fail "SIG$sig left temporary files behind"
  [ -e "$dir/sig.raw" ] && fail "SIG$sig left an output"
done
set +m

# The GPU flow erosion without an OpenGL context: a clear error before the
# build, nothing written.
SDL_VIDEODRIVER=dummy check_error "--gpu-flow-erosion needs an OpenGL 4.5 context" --seed 1 \
    --gpu-flow-erosion 5:3:5 --out-heights "$dir/gpu.raw"
[ -e "$dir/gpu.raw" ] && fail "an output was written without a GPU"
check_error "--gpu-flow-erosion wants WET:LT:DRY" --seed 1 --gpu-flow-erosion 5:3
check_error "layer type 99 is outside -1..16" --seed 1 --gpu-flow-erosion 5:99:1

"$wg" --help | grep -q '^usage: worldgen --seed N' || fail "--help"
echo "worldgen command line: ok"
