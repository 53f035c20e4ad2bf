#!/usr/bin/env bash
# The layer check itself: a tree that keeps the table passes, and a tree with
# an upward include, a system header above the platform and an upward link
# fails with one line for each.
set -u
check="$1"
here="$(cd "$(dirname "$0")" && pwd)"
fail=0

out=$(python3 "$check" "$here/fixtures/good" "$here/fixtures/good/TABLE.md"); rc=$?
[ "$rc" -eq 0 ] || { echo "FAIL: the good tree gave $rc:"; echo "$out"; fail=1; }

out=$(python3 "$check" "$here/fixtures/bad" "$here/fixtures/bad/TABLE.md"); rc=$?
echo "$out"
[ "$rc" -eq 1 ] || { echo "FAIL: the bad tree gave $rc, expected 1"; fail=1; }
for expected in \
  'platform/clock.cpp:3: platform may not include "framework/log.h" (framework)' \
  'game/render/device.cpp:2: render may not include the system header <SDL2/SDL.h>' \
  'game/render/device.cpp:4: render may not include "game/app/app.h" (app)' \
  'framework/CMakeLists.txt:2: target framework may not link render' \
  'layercheck: 4 arrow(s) against the table in'; do
  grep -qF "$expected" <<<"$out" || { echo "FAIL: missing: $expected"; fail=1; }
done

# A table naming a module that does not exist is an error of its own.
printf '```layers\nx  x/  nowhere\n```\n' > "${TMPDIR:-/tmp}/layercheck_bad_table.md"
python3 "$check" "$here/fixtures/good" "${TMPDIR:-/tmp}/layercheck_bad_table.md" >/dev/null 2>&1
rc=$?
rm -f "${TMPDIR:-/tmp}/layercheck_bad_table.md"
[ "$rc" -eq 2 ] || { echo "FAIL: an unreadable table gave $rc, expected 2"; fail=1; }
exit $fail
