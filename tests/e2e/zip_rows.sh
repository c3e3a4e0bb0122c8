# The rows of the zips' checks (dos/zip_check.sh, windows/zip_check.sh),
# sourced by them: a row passes when all of its checks do; the script ends
# with "N passed, M failed".
#
#   begin_row NAME    fail TEXT...    end_row    rows_end (the verdict line and status)
#
# And what the checks of the DOS and Windows zips share:
#   zip_made BUILD ZIP            exits 77 where unzip is missing, or zip
#                                 was when BUILD was configured, so that no
#                                 ZIP was made; else a scratch folder in
#                                 $scratch, removed at the script's exit
#   names_row ZIP NAMES INTO      the Names row: ZIP holds exactly NAMES
#                                 (sorted, each followed by a space), and
#                                 is unpacked into INTO
#   dates_row ZIP SOURCE_DIR      the Dates row: every entry dated at the
#                                 source's date (cmake/source_date.cmake)
#   user_text FILE                fails unless FILE is text a DOS screen and
#                                 Notepad show as it is: printable ASCII,
#                                 CR LF at every line end and nowhere else,
#                                 no line wider than 80 columns
#   same_text FILE SOURCE         fails unless FILE is SOURCE as user_text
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
    if [ ! -f "$2" ] && grep -q '^ZOK_ZIP:FILEPATH=.*NOTFOUND' "$1/CMakeCache.txt" 2>/dev/null; then
        echo "no ${2##*/}: zip was missing when $1 was configured (Debian: zip)"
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
dates_row() {
    local epoch dates want
    begin_row Dates
    # The zip's DOS dates hold even seconds, an odd one rounded up.
    epoch=$(cmake -DSOURCE_DIR="$2" -P "$2/cmake/source_date.cmake" 2>&1 | cut -d' ' -f1)
    if [[ $epoch =~ ^[0-9]+$ ]]; then
        want=$(TZ=UTC0 date -d "@$(((epoch + 1) / 2 * 2))" +%Y%m%d.%H%M%S)
        dates=$(unzip -Z -T "$1" | awk '/^[-d]/ { print $7 }' | sort -u | tr '\n' ' ')
        [ "$dates" = "$want " ] || fail "entries dated $dates, not at the source's date, $want"
    else
        fail "cmake/source_date.cmake gives no date: $epoch"
    fi
    end_row
}
user_text() {
    local f=$1 lines crlf wide
    [ -s "$f" ] || { fail "${f#$scratch/} missing or empty"; return 1; }
    lines=$(LC_ALL=C grep -c '' "$f")
    crlf=$(LC_ALL=C grep -c $'\r$' "$f")
    [ "$lines" = "$crlf" ] || fail "${f#$scratch/}: $((lines - crlf)) of $lines lines without CR LF"
    [ "$(tail -c 2 "$f" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "${f#$scratch/}: the last line does not end in CR LF"
    [ "$(LC_ALL=C grep -c $'\r.' "$f")" = 0 ] || fail "${f#$scratch/}: a CR inside a line"
    [ "$(tr -d '\r' <"$f" | LC_ALL=C tr -d '\n -~' | wc -c)" = 0 ] ||
        fail "${f#$scratch/}: bytes other than printable ASCII, CR LF: $(tr -d '\r' <"$f" | LC_ALL=C tr -d '\n -~' | od -An -c | head -n 2)"
    wide=$(tr -d '\r' <"$f" | LC_ALL=C awk 'length > 80 { print NR ": " length " columns"; exit }')
    [ -z "$wide" ] || fail "${f#$scratch/}: line $wide, wider than a screen's 80"
}
same_text() {
    user_text "$scratch/$1" || return
    tr -d '\r' <"$scratch/$1" | cmp -s - "$2" || fail "$1 is not ${2##*/} with CR LF line ends"
}
