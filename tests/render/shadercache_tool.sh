#!/usr/bin/env bash
# The shader cache tool: a sound source gives one cache file per build with
# the header, source names and both stages; a source with a GLSL error, an
# unknown directive or a bad variant name fails the tool and writes nothing.
set -u
tool="$1"; validator="$2"; prelude="$3"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0
mkdir -p "$scratch/out"

cat > "$scratch/inc.glsl" <<'SRC'
float half_of(float x) { return x * 0.5; }
SRC
cat > "$scratch/good.sh" <<'SRC'
// a test shader
@build
@build A.B
@build X Y
@include inc.glsl
@vertex
layout(location = ATTR_POSITION) in vec3 p;
void main()
{
#if defined(X) && defined(Y)
    gl_Position = gpu_position(vec4(p * half_of(2.0), 1.0));
#else
    gl_Position = gpu_position(vec4(p, 1.0));
#endif
}
@fragment
layout(location = 0) out vec4 out_color0;
void main() { out_color0 = c[0]; }
SRC
# "A.B" is not a preprocessor name: refused.
if "$tool" --validator "$validator" --prelude "$prelude" --out "$scratch/out" "$scratch/good.sh" 2>/dev/null; then
  echo "FAIL: a variant with a full stop was accepted"; fail=1
fi
sed -i 's/^@build A.B$/@build A_B/' "$scratch/good.sh"
"$tool" --validator "$validator" --prelude "$prelude" --out "$scratch/out" "$scratch/good.sh" \
  || { echo "FAIL: the sound shader was refused"; fail=1; }
for f in good.sh.cache good.sh@A_B.cache good.sh@X@Y.cache; do
  [ -s "$scratch/out/$f" ] || { echo "FAIL: $f missing"; fail=1; continue; }
  magic=$(od -An -tx4 -N4 "$scratch/out/$f" | tr -d ' ')
  [ "$magic" = "20100715" ] || { echo "FAIL: $f magic $magic"; fail=1; }
  grep -qa 'inc.glsl' "$scratch/out/$f" || { echo "FAIL: $f does not record inc.glsl"; fail=1; }
  grep -qa '#version 450 core' "$scratch/out/$f" || { echo "FAIL: $f has no GLSL"; fail=1; }
done
grep -qa '#define X 1' "$scratch/out/good.sh@X@Y.cache" || { echo "FAIL: variant X not defined"; fail=1; }
ls "$scratch/out" | grep -qv '\.cache$' && { echo "FAIL: leftovers: $(ls "$scratch/out")"; fail=1; }

printf '@vertex\nvoid main() { gl_Position = vec4(no_such_name); }\n@fragment\nvoid main() {}\n' > "$scratch/bad.sh"
if "$tool" --validator "$validator" --prelude "$prelude" --out "$scratch/out" "$scratch/bad.sh" 2>"$scratch/err"; then
  echo "FAIL: a shader error passed"; fail=1
fi
grep -q "no_such_name" "$scratch/err" || { echo "FAIL: the error does not name the fault"; cat "$scratch/err"; fail=1; }
[ -e "$scratch/out/bad.sh.cache" ] && { echo "FAIL: a cache file was written for a broken shader"; fail=1; }

printf '@geometry\n' > "$scratch/odd.sh"
"$tool" --validator "$validator" --prelude "$prelude" --out "$scratch/out" "$scratch/odd.sh" 2>/dev/null \
  && { echo "FAIL: an unknown directive passed"; fail=1; }
exit $fail
