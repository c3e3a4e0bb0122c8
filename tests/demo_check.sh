#!/bin/bash
# make demo as a newcomer sees it: the run shown (ZOK.DFT before and after,
# the main program's status), the build's own chatter kept in its log.
#
#   demo_check.sh BUILD      (make's BUILD: the demo builds in BUILD-demo/)
#
# Prints what is wrong, then "N passed, M failed".
set -u
cd "$(dirname "$0")/.."
. tests/e2e/zip_rows.sh
out=$(make --no-print-directory demo BUILD="$1" 2>&1)
status=$?

begin_row Runs
[ "$status" -eq 0 ] || fail "make demo ended with status $status: $out"
for line in "--- ZOK.DFT before" "--- zok.EXE ended with status 0" "--- ZOK.DFT after"; do
    grep -q -e "^$line" <<<"$out" || fail "no line '$line...'"
done
# Line 1 after the run is not line 1 before it: the stamp is new.
before=$(sed -n '/^--- ZOK.DFT before/{n;p;}' <<<"$out")
after=$(sed -n '/^--- ZOK.DFT after/{n;p;}' <<<"$out")
[ -n "$after" ] && [ "$after" != "$before" ] || fail "line 1 before, '$before', is line 1 after, '$after'"
end_row

begin_row Quiet
chatter=$(grep -E '^(-- |\[ *[0-9]+%\]|Scanning |Consolidate |g?make(\[[0-9]+\])?: )' <<<"$out")
[ -z "$chatter" ] || fail "the build's own lines on the screen: $(head -n 3 <<<"$chatter")"
end_row

rows_end
