#!/bin/bash
# The Windows zip as a Windows user unpacks it: exactly the launcher, the
# Windows user's guide and the licence; the launcher the one just built and
# needing only system DLLs; the texts the project's own, as Notepad shows
# them (CR LF, ASCII, 80 columns); every entry dated at the source's date.
#
#   zip_check.sh WINDOWS_BUILD
#
# Prints each failed check, then "N passed, M failed"; exit status 77 when
# unzip is missing, or zip was, so that the build made no zip.
set -u
build=$1
here=$(dirname "$0")
root=$(cd "$here/../../.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null)
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt: is $build configured?"; exit 1; }
zip=$build/zok_dep-$version-win64.zip

# The DOS zip's check counts its rows, and checks its names, the same way.
. "$here/../zip_rows.sh"
zip_made "$build" "$zip"
names_row "$zip" "LICENSE.TXT README.TXT zok_dep.exe " "$scratch"
dates_row "$zip" "$root"

begin_row Program
cmp -s "$build/zok_dep.exe" "$scratch/zok_dep.exe" || fail "zok_dep.exe is not the built zok_dep.exe"
if [ -f "$scratch/zok_dep.exe" ] && ! sh "$here/imports.sh" "$scratch/zok_dep.exe" >"$scratch/imports" 2>&1; then
    fail "$(tail -n 1 "$scratch/imports")"
fi
end_row

begin_row Guide
same_text README.TXT "$root/doc/windows-guide.txt"
end_row

begin_row Licence
same_text LICENSE.TXT "$root/LICENSE"
end_row

rows_end
