# The rows of the zips' checks (dos/zip_check.sh, windows/zip_check.sh),
# sourced by them: a row passes when all of its checks do; the script ends
# with "N passed, M failed".
#
#   begin_row NAME    fail TEXT...    end_row    rows_end (the verdict line and status)
#
# And what the checks of the DOS and Windows zips share:
#   zip_made BUILD ZIP            exits 77 where unzip is missing, or groff
#                                 was when BUILD was configured, so that no
#                                 ZIP was made; else a scratch folder in
#                                 $scratch, removed at the script's exit
#   names_row ZIP NAMES INTO      the Names row: ZIP holds exactly NAMES
#                                 (sorted, each followed by a space), and
#                                 is unpacked into INTO
passed=0
failed=0
row_failed=no
row_name=
begin_row() {
    row_name=$1
    row_failed=no
}
fail() {
    echo "FAILED $row_name: $*"
    row_failed=yes
}
end_row() {
    if [ "$row_failed" = no ]; then
        passed=$((passed + 1))
        echo "ok $row_name"
    else
        failed=$((failed + 1))
    fi
}
rows_end() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
zip_made() {
    command -v unzip >/dev/null || { echo "unzip missing (Debian: unzip)"; exit 77; }
    if [ ! -f "$2" ] && grep -q '^ZOK_GROFF:FILEPATH=.*NOTFOUND' "$1/CMakeCache.txt" 2>/dev/null; then
        echo "no ${2##*/}: groff was missing when $1 was configured (Debian: groff-base)"
        exit 77
    fi
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/zok_zip.XXXXXX") || exit 1
    trap 'rm -rf "$scratch"' EXIT
}
names_row() {
    local names
    begin_row Names
    if ! names=$(unzip -Z1 "$1" 2>&1); then
        fail "unzip cannot list $1: $names"
    else
        names=$(echo "$names" | LC_ALL=C sort | tr '\n' ' ')
        [ "$names" = "$2" ] || fail "the zip holds $names"
        unzip -q "$1" -d "$3" || fail "unzip cannot unpack it"
    fi
    end_row
}
