#!/bin/bash
# What a packager rebuilds is the same bytes: the last commit cloned twice,
# into two folders of different names and depths, each built as a packager
# would build it without SOURCE_DATE_EPOCH (the Debian package, the Windows
# program and its zip, the DOS program and its zip), then compared byte for
# byte. And the time those builds stamp is what cmake/source_date.cmake
# says it is: the last commit's, SOURCE_DATE_EPOCH's where it is set, the
# changelog's latest entry's in a tree without git history.
#
#   reproducible.sh SOURCE_DIR WORK_DIR
#
# Builds the commit SOURCE_DIR is at: changes not committed are not in it.
# Prints each failed check, then "N passed, M failed"; WORK_DIR is removed
# when all passed.
set -u
src=$(cd "$1" && pwd)
work=$2
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
. "$src/tests/e2e/zip_rows.sh"

commit=$(git -C "$src" rev-parse HEAD) || { echo "no commit in $src"; exit 1; }
echo "reproducible: commit $commit, built twice from two clones, without SOURCE_DATE_EPOCH"
git -C "$src" diff --quiet HEAD -- 2>/dev/null ||
    echo "reproducible: $src has changes not committed, which these builds leave out"
unset SOURCE_DATE_EPOCH
rm -rf "$work"
mkdir -p "$work"
clones=("$work/one" "$work/a/second-clone")

# build DIR: the artifacts of a clone, each as its build names it; their
# logs beside them.
build() {
    local dir=$1
    (
        cd "$dir" &&
            cmake -S . -B build-dynamic -DZOK_STATIC=OFF &&
            cmake --build build-dynamic -j "$jobs" --target zok_dep manual_page changelog &&
            (cd build-dynamic && cpack -G DEB) &&
            cmake --preset windows -DBUILD_TESTING=OFF &&
            cmake --build build-windows -j "$jobs" --target zok_dep windows_zip &&
            cmake --preset dos &&
            cmake --build build-dos -j "$jobs" --target zok_dep dos_zip
    ) >"$dir.log" 2>&1
}
artifacts=(build-dynamic/zok-dep_*.deb build-windows/zok_dep.exe build-windows/zok_dep-*-win64.zip
           build-dos/ZOK_DEP.EXE build-dos/ZOK_DEP.ZIP)

begin_row Builds
for dir in "${clones[@]}"; do
    mkdir -p "$(dirname "$dir")"
    if ! git clone -q --no-checkout "$src" "$dir" || ! git -C "$dir" checkout -q --detach "$commit"; then
        fail "cannot clone $src into $dir"
    elif ! build "$dir"; then
        fail "the build in $dir failed (its output: $dir.log)"
        tail -n 20 "$dir.log"
    fi
done
end_row

for a in "${artifacts[@]}"; do
    name=${a#*/}
    begin_row "Same $name"
    # shellcheck disable=SC2086 # the pattern names one file of each clone
    first=$(ls ${clones[0]}/$a 2>/dev/null)
    second=$(ls ${clones[1]}/$a 2>/dev/null)
    if [ ! -f "$first" ] || [ ! -f "$second" ]; then
        fail "no $a in both clones"
    elif [ "$first" = "$second" ]; then
        fail "$first compared with itself"
    elif ! cmp -s "$first" "$second"; then
        fail "${first#$work/} and ${second#$work/} differ: $(cmp -l "$first" "$second" | wc -l) bytes, the first at" \
             "$(cmp "$first" "$second" | sed 's/.*differ: //')"
    else
        echo "reproducible: ${first##*/}, $(wc -c <"$first") bytes, the same from both clones"
    fi
    end_row
done

begin_row Dated
epoch=$(git -C "$src" log -1 --format=%ct "$commit")
stamped=$(dpkg-deb --fsys-tarfile "${clones[0]}"/build-dynamic/zok-dep_*.deb | tar -t -v --full-time |
          awk '$NF == "./usr/bin/zok_dep" { print $4 " " $5 }')
want=$(TZ=UTC0 date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
[ "$stamped" = "$want" ] || fail "usr/bin/zok_dep of the package dated '$stamped', the commit at '$want'"
end_row

# Where the time comes from, in each case: the script alone, on a clone, on
# the same tree without its history, and under SOURCE_DATE_EPOCH.
begin_row Sources
said=$(cmake -DSOURCE_DIR="${clones[0]}" -P "$src/cmake/source_date.cmake" 2>&1)
[ "$said" = "$epoch git" ] || fail "in a clone: '$said', not the commit's '$epoch git'"
said=$(SOURCE_DATE_EPOCH=1234567890 cmake -DSOURCE_DIR="${clones[0]}" -P "$src/cmake/source_date.cmake" 2>&1)
[ "$said" = "1234567890 SOURCE_DATE_EPOCH" ] || fail "under SOURCE_DATE_EPOCH=1234567890: '$said'"
tarball=$work/tarball
mkdir -p "$tarball" && git -C "$src" archive "$commit" | tar -x -C "$tarball"
trailer=$(sed -n 's/^ -- .*>  //p' "$tarball/doc/changelog" | head -n 1)
said=$(cmake -DSOURCE_DIR="$tarball" -P "$src/cmake/source_date.cmake" 2>&1)
[ "$said" = "$(date -d "$trailer" +%s) changelog" ] ||
    fail "without git history: '$said', not the changelog's '$trailer' ($(date -d "$trailer" +%s))"
# A trailer east and west of universal time, as a maintainer elsewhere
# writes it.
for zone in +0100 -0500; do
    moved=${trailer% *}" $zone"
    sed -i "0,/^ -- \(.*>  \).*/s//\ -- \1$moved/" "$tarball/doc/changelog"
    said=$(cmake -DSOURCE_DIR="$tarball" -P "$src/cmake/source_date.cmake" 2>&1)
    [ "$said" = "$(date -d "$moved" +%s) changelog" ] ||
        fail "a changelog dated '$moved': '$said', not $(date -d "$moved" +%s)"
done
end_row

# The clones are kept where a check failed, to be compared.
if [ "$failed" -eq 0 ]; then
    rm -rf "$work"
else
    echo "reproducible: the clones and their builds kept in $work"
fi
rows_end
