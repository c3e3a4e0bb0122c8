#!/bin/sh
# The launcher installs like a Unix tool: a stripped program in bin/, a
# compressed manual page that renders without warnings, the copyright, and a
# Debian package holding them with a real maintainer and description, made
# from the dynamically linked build and stripped as Debian strips; lintian
# judges the package where it is installed. The package is left in
# BUILD_DIR, whose path the last line gives.
# Usage: package_test.sh SOURCE_DIR BUILD_DIR
set -eu
src=$1
build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }
# stripped FILE NAME: FILE keeps none of the sections Debian strips (dh_strip:
# the symbols, the compiler's .comment and .note).
stripped() {
    sections=$(readelf -W -S "$1" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p')
    [ -n "$sections" ] || fail "$2: no section found"
    for section in .symtab .comment .note; do
        if echo "$sections" | grep -qx -- "$section"; then fail "$2 keeps $section: not stripped as Debian strips"; fi
    done
}

warnings=$(groff -ww -man -z "$src/doc/zok_dep.1" 2>&1)
[ -z "$warnings" ] || fail "manual page warnings: $warnings"

cmake --install "$build" --prefix "$tmp/root" --strip >/dev/null
[ -x "$tmp/root/bin/zok_dep" ] || fail "bin/zok_dep not installed"
stripped "$tmp/root/bin/zok_dep" bin/zok_dep
gzip -t "$tmp/root/share/man/man1/zok_dep.1.gz" || fail "share/man/man1/zok_dep.1.gz missing or not gzip"
[ -s "$tmp/root/share/doc/zok-dep/copyright" ] || fail "share/doc/zok-dep/copyright not installed"
# lintian's overrides mean something only in the package.
[ ! -e "$tmp/root/share/lintian" ] || fail "share/lintian installed outside the package"

# A package an earlier build left, of another version, is not this one.
rm -f "$build"/*.deb
(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build" >/dev/null) || fail "cpack failed"
deb=$(ls "$build"/*.deb)
listing=$(dpkg-deb -c "$deb")
for f in usr/bin/zok_dep usr/share/man/man1/zok_dep.1.gz usr/share/doc/zok-dep/copyright \
         usr/share/lintian/overrides/zok-dep; do
    echo "$listing" | grep -q " \./$f\$" || fail "package lacks $f: $listing"
done
maintainer=$(dpkg-deb -f "$deb" Maintainer)
case $maintainer in
    *@localhost* | "") fail "no real maintainer: '$maintainer'" ;;
esac
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 2 ] || fail "no extended description"
mkdir "$tmp/x" && dpkg-deb -x "$deb" "$tmp/x"
stripped "$tmp/x/usr/bin/zok_dep" "packaged zok_dep"
# The override of hardening-no-fortify-functions holds only while every
# file of the launcher is compiled with the checks asked for.
commands=$(grep -E -- '-o CMakeFiles/zok_(dep|pure)\.dir/' "$build/compile_commands.json" || true)
[ -n "$commands" ] || fail "no compile command of zok_dep in $build/compile_commands.json"
unfortified=$(echo "$commands" | grep -v -- '-D_FORTIFY_SOURCE=2' || true)
[ -z "$unfortified" ] || fail "compiled without -D_FORTIFY_SOURCE=2: $unfortified"

if command -v lintian >/dev/null 2>&1; then
    # Every tag is said in the log, overridden ones (O:) with their reason.
    report=$(lintian --display-info --pedantic --display-experimental --show-overrides "$deb" 2>&1 |
             grep -v 'running with root privileges' || true)
    echo "lintian: ${report:-no tags}" | sed '2,$s/^/lintian: /'
    # An error, a warning or information that no override explains fails,
    # the static link's statically-linked-binary among them; pedantic and
    # experimental tags are lintian's opinions, and are only shown.
    serious=$(echo "$report" | grep '^[EWI]: ' || true)
    [ -z "$serious" ] || fail "lintian: $serious"
else
    echo "package_test: lintian not installed, the package was not judged"
fi
# Said even without lintian: Debian ships no statically linked program.
readelf -d "$tmp/x/usr/bin/zok_dep" | grep -q '(NEEDED)' ||
    fail "packaged zok_dep is linked statically: the package is made from a ZOK_STATIC=OFF build"
echo "package_test: $(basename "$deb") holds usr/bin/zok_dep, its manual page and its copyright"
echo "package_test: the package: $deb"
