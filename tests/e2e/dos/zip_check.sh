#!/bin/bash
# The DOS zip as a DOS user unpacks it, laid out as FreeDOS packages are:
# exactly the launcher, the DOS user's guide, the licence and the LSM entry,
# under 8.3 names; the launcher the one just built and the image as linked;
# the texts DOS text a screen shows whole (CR LF, ASCII, 80 columns); the
# entry with every field FreeDOS reads and the project's version; every
# entry dated at the source's date.
#
#   zip_check.sh DOS_BUILD
#
# Prints each failed check, then "N passed, M failed"; exit status 77 when
# unzip is missing, or zip was, so that the build made no zip.
set -u
build=$1
root=$(cd "$(dirname "$0")/../../.." && pwd)
zip=$build/ZOK_DEP.ZIP

. "$(dirname "$0")/../zip_rows.sh"
zip_made "$build" "$zip"
names_row "$zip" "APPINFO/ZOK_DEP.LSM BIN/ZOK_DEP.EXE DOC/ZOK_DEP/LICENSE.TXT DOC/ZOK_DEP/ZOK_DEP.TXT " "$scratch"

begin_row ShortNames
# Every component a name DOS can hold, as a DOS unzip must make it.
for name in $(unzip -Z1 "$zip"); do
    IFS=/ read -ra parts <<<"$name"
    for part in "${parts[@]}"; do
        [[ $part =~ ^[A-Z0-9_\$~!#%\&\'()@^\`{}-]{1,8}(\.[A-Z0-9_\$~!#%\&\'()@^\`{}-]{1,3})?$ ]] ||
            fail "$name: '$part' is no 8.3 name"
    done
done
end_row

dates_row "$zip" "$root"

begin_row Program
cmp -s "$build/ZOK_DEP.EXE" "$scratch/BIN/ZOK_DEP.EXE" || fail "BIN/ZOK_DEP.EXE is not the built ZOK_DEP.EXE"
# The bytes DOS loads, as linked: nothing to unpack, which every start
# would pay for.
objcopy -O binary "$build/zok_dep.elf" "$scratch/image" || fail "objcopy cannot cut the image of $build/zok_dep.elf"
cmp -s "$scratch/image" "$scratch/BIN/ZOK_DEP.EXE" || fail "BIN/ZOK_DEP.EXE is not the image of zok_dep.elf as linked"
end_row

begin_row Guide
same_text DOC/ZOK_DEP/ZOK_DEP.TXT "$root/doc/dos-guide.txt"
end_row

begin_row Licence
same_text DOC/ZOK_DEP/LICENSE.TXT "$root/LICENSE"
end_row

begin_row Lsm
lsm=$scratch/APPINFO/ZOK_DEP.LSM
user_text "$lsm"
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
[[ $(field Maintained-by) =~ ^[^@\ ]+@[^@\ ]+$ ]] || fail "Maintained-by '$(field Maintained-by)' is no address"
[ "$(field Copying-policy)" = MIT ] || fail "Copying-policy '$(field Copying-policy)', LICENSE's is the MIT licence"
end_row

rows_end
