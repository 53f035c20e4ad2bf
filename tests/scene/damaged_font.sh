#!/usr/bin/env bash
# A damaged "font.tga" beside the game ends it with exit code 100 and the
# font's own message, never a crash: missing, truncated, run-length encoded,
# 24 bits per pixel, a wrong grid, a header larger than the file.
#   damaged_font.sh GAME
# Runs headless (SDL's offscreen driver) from a copy of the program folder.
set -u
game="$1"
bin=$(cd "$(dirname "$game")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export SDL_VIDEODRIVER=offscreen OSTRELUND_NO_ERROR_BOX=1
export XDG_CONFIG_HOME="$scratch/config" MESA_SHADER_CACHE_DIR="$scratch/mesa-cache"
unset DISPLAY

# The program is copied (it finds its data beside its own file); the data
# files it reads before the font are linked.
mkdir "$scratch/bin"
cp "$game" "$scratch/bin/game"
for f in cache detail.dds foam.dds sky.nut; do
  [ -e "$bin/$f" ] && ln -s "$bin/$f" "$scratch/bin/$f"
done

# header TYPE WIDTH HEIGHT BITS: an 18-byte TGA header.
header() {
  printf '\x00\x00'"$(printf '\\x%02x' "$1")"'\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x\\x%02x\\x08' \
    $(($2 & 255)) $(($2 >> 8)) $(($3 & 255)) $(($3 >> 8)) "$4")"
}
zeros() { head -c "$1" /dev/zero; }

fails=0
check() { # NAME MESSAGE
  timeout -s KILL 60 "$scratch/bin/game" -360 -frames 1 >"$scratch/out" 2>"$scratch/err"
  local rc=$?
  if [ "$rc" -ne 100 ] || ! grep -qF "$2" "$scratch/err"; then
    echo "FAIL: $1: exit code $rc, expected 100 with '$2'"
    sed 's/^/  stderr: /' "$scratch/err"
    fails=$((fails + 1))
  else
    echo "ok: $1 -> $2"
  fi
}

f="$scratch/bin/font.tga"
rm -f "$f"
check missing "can't load font.tga"
{ header 2 128 128 32; zeros 1000; } >"$f"
check truncated "can't load font.tga"
{ header 10 128 128 32; zeros 65536; } >"$f"
check run-length "can't load font.tga"
{ header 2 128 128 24; zeros 65536; } >"$f"
check 24-bit "can't load font.tga"
{ header 2 65535 65535 32; zeros 82; } >"$f"
check "header larger than the file" "can't load font.tga"
{ header 2 100 100 32; zeros 40000; } >"$f"
check "wrong grid" "expected 16x16 font grid in font.tga, got 100x100 image"
head -c 10 /dev/urandom >"$f"
check "ten random bytes" "can't load font.tga"

# The real font still works from the same copy.
cp "$bin/font.tga" "$f"
timeout -s KILL 120 "$scratch/bin/game" -360 -frames 1 -seed 3 >"$scratch/out" 2>"$scratch/err"
rc=$?
if [ "$rc" -ne 0 ]; then
  echo "FAIL: the good font: exit code $rc"; sed 's/^/  /' "$scratch/err"; fails=$((fails + 1))
fi
exit $((fails > 0))
