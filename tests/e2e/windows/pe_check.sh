#!/bin/bash
# zok_dep.exe as Windows reads it before it runs it, and as its Properties
# show it: the version resource the project's version, the manifest asking
# for no more than the invoker's rights and naming every Windows from Vista
# on, the subsystem version that of the oldest Windows whose calls it
# imports (Vista, 6.0), no link time stamped in it and no symbol or debug
# section left. Read back from the program itself, with the mingw-w64
# binutils.
#
#   pe_check.sh WINDOWS_BUILD
#
# Prints each failed check, then "N passed, M failed".
set -u
build=$1
here=$(dirname "$0")
exe=$build/zok_dep.exe
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null)
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt: is $build configured?"; exit 1; }
[ -f "$exe" ] || { echo "no $exe: is $build built?"; exit 1; }

. "$here/../zip_rows.sh"

# objdump gives the time stamp in local time.
headers=$(TZ=UTC0 x86_64-w64-mingw32-objdump -p "$exe" 2>&1)
field() { sed -n "s/^$1[[:space:]]*//p" <<<"$headers" | head -n 1; }

begin_row Subsystem
# GetTickCount64, GetFinalPathNameByHandleW and the like are Vista's.
for vista_call in GetTickCount64 GetFinalPathNameByHandleW SetFileInformationByHandle; do
    grep -q "[[:space:]]$vista_call\$" <<<"$headers" || fail "imports no $vista_call: is Vista still the oldest Windows?"
done
[ "$(field MajorSubsystemVersion).$(field MinorSubsystemVersion)" = 6.0 ] ||
    fail "subsystem version $(field MajorSubsystemVersion).$(field MinorSubsystemVersion), not Vista's 6.0"
[[ $(field Subsystem) == *"(Windows CUI)" ]] || fail "subsystem '$(field Subsystem)', not the console's"
end_row

begin_row Timestamp
[ "$(field 'Time\/Date')" = "Thu Jan  1 00:00:00 1970" ] ||
    fail "a link time is stamped in it: $(field 'Time\/Date')"
end_row

begin_row Stripped
sections=$(x86_64-w64-mingw32-objdump -h "$exe" | awk '$1 ~ /^[0-9]+$/ { print $2 }')
[ -n "$sections" ] || fail "objdump lists no section"
debug=$(grep '^\.debug' <<<"$sections" | tr '\n' ' ')
[ -z "$debug" ] || fail "debug sections left: $debug"
symbols=$(x86_64-w64-mingw32-objdump -t "$exe" 2>&1 | grep -c '^\[')
[ "$symbols" = 0 ] || fail "$symbols symbols left"
end_row

# The resources as windres writes them back as a resource script.
resources=$(x86_64-w64-mingw32-windres -i "$exe" -O rc 2>&1) || resources=""

begin_row Version
[ -n "$resources" ] || fail "windres reads no resource from $exe"
IFS=. read -r major minor patch <<<"$version"
grep -q "^ FILEVERSION $major, $minor, $patch, 0\$" <<<"$resources" ||
    fail "FILEVERSION is not $major, $minor, $patch, 0: $(grep FILEVERSION <<<"$resources")"
grep -q "^ PRODUCTVERSION $major, $minor, $patch, 0\$" <<<"$resources" || fail "PRODUCTVERSION is not $version's"
for value in "FileVersion\", \"$version" "ProductVersion\", \"$version" "ProductName\", \"zok_dep" \
             "OriginalFilename\", \"zok_dep.exe" "FileDescription\", \"stamps ZOK.DFT" "LegalCopyright\", \"Copyright"; do
    grep -qF "VALUE \"$value" <<<"$resources" || fail "no VALUE \"$value...\""
done
end_row

begin_row VersionParts
# The project's version may have parts alike (1.0.0), which the program's
# resource would not tell apart: the template, configured with parts that
# all differ, must put each in its place.
parts=$(mktemp -d)
cat >"$parts/configure.cmake" <<EOF
set(PROJECT_VERSION 3.4.5)
set(PROJECT_VERSION_MAJOR 3)
set(PROJECT_VERSION_MINOR 4)
set(PROJECT_VERSION_PATCH 5)
configure_file("$here/../../../cmake/windows_resources.rc.in" "$parts/resources.rc" @ONLY)
EOF
cmake -P "$parts/configure.cmake" >/dev/null 2>&1 || fail "cmake cannot configure cmake/windows_resources.rc.in"
for line in "FILEVERSION 3,4,5,0" "PRODUCTVERSION 3,4,5,0" 'VALUE "FileVersion", "3.4.5"' \
            'VALUE "ProductVersion", "3.4.5"'; do
    grep -qxF "$line" <(sed 's/^ *//' "$parts/resources.rc" 2>/dev/null) || fail "version 3.4.5 gives no '$line'"
done
rm -rf "$parts"
end_row

begin_row Manifest
# Its lines, as windres quotes them: "" for ", \n for the line end.
manifest=$(awk '/^1 24 /, /^END/' <<<"$resources" | sed -n 's/^  "\(.*\)\\n"$/\1/p' | sed 's/""/"/g')
[ -n "$manifest" ] || fail "no manifest (resource 1 of type 24)"
grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$manifest" || fail "no asInvoker execution level"
for os in e2011457-1546-43c5-a5fe-008deee3d3f0 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
          4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
          8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
    grep -q "<supportedOS Id=\"{$os}\"/>" <<<"$manifest" || fail "no supportedOS $os"
done
[ "$(tail -n 1 <<<"$manifest")" = "</assembly>" ] || fail "the manifest does not end with </assembly>"
end_row

rows_end
