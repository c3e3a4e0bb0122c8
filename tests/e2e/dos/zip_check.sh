#!/bin/bash
# The DOS zip as a DOS user unpacks it: exactly the launcher, its text and
# its LSM entry under 8.3 names, the launcher the one just built and the
# image as linked, the entry with every field FreeDOS reads and the
# project's version, and both texts DOS text: CR LF at every line end,
# ASCII, no overstrike left by groff.
#
#   zip_check.sh DOS_BUILD
#
# Prints each failed check, then "N passed, M failed"; exit status 77 when
# unzip is missing, or groff was, so that the build made no zip.
set -u
build=$1
zip=$build/ZOK_DEP.ZIP

. "$(dirname "$0")/../zip_rows.sh"
zip_made "$build" "$zip"
names_row "$zip" "APPINFO/ZOK_DEP.LSM BIN/ZOK_DEP.EXE DOC/ZOK_DEP.TXT " "$scratch"

begin_row Program
cmp -s "$build/ZOK_DEP.EXE" "$scratch/BIN/ZOK_DEP.EXE" || fail "BIN/ZOK_DEP.EXE is not the built ZOK_DEP.EXE"
# The bytes DOS loads, as linked: nothing to unpack, which every start
# would pay for.
objcopy -O binary "$build/zok_dep.elf" "$scratch/image" || fail "objcopy cannot cut the image of $build/zok_dep.elf"
cmp -s "$scratch/image" "$scratch/BIN/ZOK_DEP.EXE" || fail "BIN/ZOK_DEP.EXE is not the image of zok_dep.elf as linked"
end_row

# Every line ends CR LF, and nothing else in the file is a CR or a byte
# that TYPE would show as garbage.
dos_text() { # FILE
    local f=$1 lines crlf
    [ -s "$f" ] || { fail "${f#$scratch/} missing or empty"; return; }
    lines=$(LC_ALL=C grep -c '' "$f")
    crlf=$(LC_ALL=C grep -c $'\r$' "$f")
    [ "$lines" = "$crlf" ] || fail "${f#$scratch/}: $((lines - crlf)) of $lines lines without CR LF"
    [ "$(tail -c 2 "$f" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "${f#$scratch/}: the last line does not end in CR LF"
    [ "$(tr -d '\r' <"$f" | LC_ALL=C tr -d '\n -~' | wc -c)" = 0 ] ||
        fail "${f#$scratch/}: bytes other than printable ASCII, CR LF: $(tr -d '\r' <"$f" | LC_ALL=C tr -d '\n -~' | od -An -c | head -n 2)"
    [ "$(LC_ALL=C grep -c $'\r.' "$f")" = 0 ] || fail "${f#$scratch/}: a CR inside a line"
}

begin_row Documentation
txt=$scratch/DOC/ZOK_DEP.TXT
dos_text "$txt"
tr -d '\r' <"$txt" | grep -q '^NAME$' || fail "DOC/ZOK_DEP.TXT has no NAME heading"
tr -d '\r' <"$txt" | grep -q 'zok_dep - stamp ZOK.DFT' || fail "DOC/ZOK_DEP.TXT is not the manual page"
end_row

begin_row Lsm
lsm=$scratch/APPINFO/ZOK_DEP.LSM
dos_text "$lsm"
field() { tr -d '\r' <"$lsm" | sed -n "s/^$1: *//p"; }
[ "$(head -n 1 "$lsm" | tr -d '\r')" = Begin3 ] || fail "the first line is not Begin3"
[ "$(tail -n 1 "$lsm" | tr -d '\r')" = End ] || fail "the last line is not End"
for f in Title Version Entered-date Description Keywords Author Maintained-by Platforms Copying-policy; do
    [ "$(tr -d '\r' <"$lsm" | grep -c "^$f: *[^ ]")" = 1 ] || fail "no single $f field with a value"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] && [ "$(field Version)" = "$version" ] || fail "Version '$(field Version)', the project's is '$version'"
[[ $(field Entered-date) =~ ^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$ ]] ||
    fail "Entered-date '$(field Entered-date)' is not YYYY-MM-DD"
[ "$(field Platforms)" = DOS ] || fail "Platforms '$(field Platforms)'"
[[ $(field Maintained-by) =~ \<[^@]+@[^@]+\>$ ]] || fail "Maintained-by '$(field Maintained-by)' has no address"
end_row

rows_end
