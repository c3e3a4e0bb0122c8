#!/bin/sh
# The launcher installs like a Unix tool: a program in bin/, a manual page
# that renders without warnings, and a Debian package holding both.
# Usage: package_test.sh SOURCE_DIR BUILD_DIR
set -eu
src=$1
build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

warnings=$(groff -ww -man -z "$src/doc/zok_dep.1" 2>&1)
[ -z "$warnings" ] || fail "manual page warnings: $warnings"

cmake --install "$build" --prefix "$tmp/root" >/dev/null
[ -x "$tmp/root/bin/zok_dep" ] || fail "bin/zok_dep not installed"
[ -f "$tmp/root/share/man/man1/zok_dep.1" ] || fail "share/man/man1/zok_dep.1 not installed"

(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >/dev/null) || fail "cpack failed"
deb=$(ls "$tmp"/pkg/*.deb)
listing=$(dpkg-deb -c "$deb")
echo "$listing" | grep -q ' \./usr/bin/zok_dep$' || fail "package lacks usr/bin/zok_dep: $listing"
echo "$listing" | grep -q ' \./usr/share/man/man1/zok_dep\.1' || fail "package lacks the manual page: $listing"
echo "package_test: $(basename "$deb") holds usr/bin/zok_dep and its manual page"
