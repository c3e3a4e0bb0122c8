#!/bin/sh
# Makes the Wine prefix of a build directory on first use and leaves a Wine
# server running for it, with every stream of the server and of Wine's own
# services on /dev/null: a service that kept a pipe of ctest's open would
# make ctest wait for it. The server ends by itself once no program has
# used it for a while, and a run that finds none starts its own, each
# costing seconds; so this runs before the tests, and again before their
# discovery at build time.
#   WINEPREFIX=/abs/prefix wine_up.sh
set -eu
: "${WINEPREFIX:?WINEPREFIX must name the prefix}"
export WINEPREFIX WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
# 2: a server already runs for this prefix, and serves.
wineserver -p300 </dev/null >/dev/null 2>&1 || [ $? -eq 2 ]
# The first program of a prefix makes it; later ones only start.
wine cmd /c exit </dev/null >/dev/null 2>&1
