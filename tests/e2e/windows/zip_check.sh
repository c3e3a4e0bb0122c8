#!/bin/bash
# The Windows zip as a Windows user unpacks it: exactly the launcher and its
# three texts, the launcher the one just built and needing only system DLLs,
# every text CR LF at every line end, the README and the licence the
# project's own, and the manual page set by groff, not its source.
#
#   zip_check.sh WINDOWS_BUILD
#
# Prints each failed check, then "N passed, M failed"; exit status 77 when
# unzip is missing, or groff was, so that the build made no zip.
set -u
build=$1
here=$(dirname "$0")
root=$here/../../..
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null)
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt: is $build configured?"; exit 1; }
zip=$build/zok_dep-$version-win64.zip

# The DOS zip's check counts its rows, and checks its names, the same way.
. "$here/../zip_rows.sh"
zip_made "$build" "$zip"
names_row "$zip" "LICENSE.TXT README.TXT ZOK_DEP.TXT zok_dep.exe " "$scratch"

begin_row Program
cmp -s "$build/zok_dep.exe" "$scratch/zok_dep.exe" || fail "zok_dep.exe is not the built zok_dep.exe"
if [ -f "$scratch/zok_dep.exe" ] && ! sh "$here/imports.sh" "$scratch/zok_dep.exe" >"$scratch/imports" 2>&1; then
    fail "$(tail -n 1 "$scratch/imports")"
fi
end_row

# Every line ends CR LF, the last one too, and no CR stands anywhere else.
crlf_text() { # FILE
    local f=$1 lines crlf
    [ -s "$f" ] || { fail "${f#$scratch/} missing or empty"; return 1; }
    lines=$(LC_ALL=C grep -c '' "$f")
    crlf=$(LC_ALL=C grep -c $'\r$' "$f")
    [ "$lines" = "$crlf" ] || fail "${f#$scratch/}: $((lines - crlf)) of $lines lines without CR LF"
    [ "$(tail -c 2 "$f" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "${f#$scratch/}: the last line does not end in CR LF"
    [ "$(LC_ALL=C grep -c $'\r.' "$f")" = 0 ] || fail "${f#$scratch/}: a CR inside a line"
}

# The project's file, byte for byte but for the line ends.
same_text() { # ZIPPED SOURCE
    crlf_text "$scratch/$1" || return
    tr -d '\r' <"$scratch/$1" | cmp -s - "$root/$2" || fail "$1 is not $2 with CR LF line ends"
}

begin_row Readme
same_text README.TXT README.md
end_row

begin_row Licence
same_text LICENSE.TXT LICENSE
end_row

begin_row Manual
txt=$scratch/ZOK_DEP.TXT
if crlf_text "$txt"; then
    tr -d '\r' <"$txt" | grep -q '^NAME$' || fail "ZOK_DEP.TXT has no NAME heading"
    tr -d '\r' <"$txt" | grep -q 'zok_dep - stamp ZOK.DFT' || fail "ZOK_DEP.TXT is not the manual page"
    # Requests and font changes are groff source; a backspace, an overstrike
    # groff left for a terminal.
    LC_ALL=C grep -q -E '^\.[A-Za-z]|\\f[BIRP]' "$txt" && fail "ZOK_DEP.TXT holds groff source: $(LC_ALL=C grep -m 1 -E '^\.[A-Za-z]|\\f[BIRP]' "$txt")"
    [ "$(tr -d '\r' <"$txt" | LC_ALL=C tr -d '\n -~' | wc -c)" = 0 ] ||
        fail "ZOK_DEP.TXT: bytes other than printable ASCII, CR LF: $(tr -d '\r' <"$txt" | LC_ALL=C tr -d '\n -~' | od -An -c | head -n 2)"
fi
end_row

rows_end
