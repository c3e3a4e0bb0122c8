#!/bin/bash
# The DOS launcher's figures, for the benchmark: its size on disk, and the
# conventional memory zok.EXE loses through it, against a start straight
# from the same parent, in one DOSBox start.
#
#   figures.sh DOS_BUILD
#
# Exit status 77 when DOSBox is missing.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/rig.sh"
build=$(cd "$1" && pwd)
command -v dosbox >/dev/null || { echo "dosbox missing (Debian: dosbox)"; exit 77; }

rig_start "$build"
rig_dir MEMORY
cp "$build/STAND_IN.EXE" "$dir/ZOK.EXE"
rig_run DIRECT MEMORY ZOK.EXE
rig_batch 'COPY ZOKREC.TXT DIRECT.TXT >NUL'
rig_batch 'DEL ZOKREC.TXT'
printf 'STATION MERIDIEN  19961014.081503\r\n\r\n\r\n\r\n\r\nPAYS FR FUSEAU 1 HEURE\r\n' >"$dir/ZOK.DFT"
rig_run THROUGH MEMORY \\ZOK_DEP.EXE
rig_box
direct=$(sed -n 's/^memory=//p' "$dir/DIRECT.TXT" 2>/dev/null | tr -d '\r')
through=$(sed -n 's/^memory=//p' "$dir/ZOKREC.TXT" 2>/dev/null | tr -d '\r')
rig_end
size=$(stat -c %s "$build/ZOK_DEP.EXE")
if [ -z "$direct" ] || [ -z "$through" ]; then
    echo "no memory figure: zok.EXE was not started (directly: '$direct', through the launcher: '$through')"
    exit 1
fi
lost=$(((direct - through) * 16))
verdict() { [ "$1" -le "$2" ] && echo met || echo "NOT MET"; }
printf 'DOS (DOSBox 0.74)\n'
printf 'ZOK_DEP.EXE on disk      %6d bytes   goal <= 32768  %s\n' "$size" "$(verdict "$size" 32768)"
printf 'memory zok.EXE loses     %6d bytes   goal <= 1024   %s   (%d bytes through the launcher, %d started directly)\n' \
    "$lost" "$(verdict "$lost" 1024)" $((through * 16)) $((direct * 16))
