#!/usr/bin/env bash
# Runs the script-language conformance corpus against sqrun.
#   run_conformance.sh SQRUN CORPUS_DIR KNOWN_FAILURES
# Exits 77 (the test's skip code) when the corpus folder is absent, as in a
# fresh clone without the shared folder beside it. Otherwise fails when a
# script outside KNOWN_FAILURES (one name a line, '#' comments) fails, and
# names the listed scripts that pass now so the list can shrink.
set -u
sqrun=$1 corpus=$2 known=$3
if [ ! -x "$corpus/run" ]; then
  echo "SKIPPED: no conformance corpus at $corpus (set SQUIRREL_CONFORMANCE_DIR)"
  exit 77
fi
out=$("$corpus/run" "$sqrun" 2>&1)
echo "$out"
declare -A listed=()
while read -r name _; do
  [ -n "$name" ] && [ "${name:0:1}" != "#" ] && listed[$name]=1
done < "$known"
status=0
declare -A failed=()
while read -r word name _; do
  [ "$word" = FAIL ] || continue
  name=${name%:}
  failed[$name]=1
  if [ -z "${listed[$name]:-}" ]; then
    echo "REGRESSION: $name fails and is not a known failure"
    status=1
  fi
done <<< "$out"
for name in "${!listed[@]}"; do
  [ -z "${failed[$name]:-}" ] && echo "NOW PASSING (remove from the known failures): $name"
done
exit $status
