#!/bin/bash
# The DOS launcher's figures, for the benchmark: its size on disk, the
# conventional memory zok.EXE loses through it, against a start straight
# from the same parent, and the time every start pays for it, in one DOSBox
# start.
#
#   figures.sh DOS_BUILD
#
# The time is counted by TICKS.COM in BIOS clock ticks (18.2 a second) over
# a run of starts of a zok.EXE that only exits, directly and through the
# launcher, on an emulated processor held at a fixed speed (about a 386's):
# DOSBox at full speed would run as fast as the host, and its ticks would
# say nothing of a DOS machine.
#
# Exit status 77 when DOSBox is missing.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/rig.sh"
build=$(cd "$1" && pwd)
command -v dosbox >/dev/null || { echo "dosbox missing (Debian: dosbox)"; exit 77; }

cycles=3000
starts=200
goal_ticks=60
dft=$here/../../data/blank_lines_offset_1.dft

rig_start "$build"
cp "$build/TICKS.COM" "$drive/"
rig_dir MEMORY
cp "$build/STAND_IN.EXE" "$dir/ZOK.EXE"
rig_run DIRECT MEMORY ZOK.EXE
rig_batch 'COPY ZOKREC.TXT DIRECT.TXT >NUL'
rig_batch 'DEL ZOKREC.TXT'
cp "$dft" "$dir/ZOK.DFT"
rig_run THROUGH MEMORY \\ZOK_DEP.EXE
memory_dir=$dir

# mov ax,4C00h; int 21h: a main program that costs nothing but its start.
rig_dir TIME
printf '\270\000\114\315\041' >"$dir/ZOK.EXE"
cp "$dft" "$dir/ZOK.DFT"
rig_run TIMEDIR TIME \\TICKS.COM "$starts" ZOK.EXE
rig_run TIMEDEP TIME \\TICKS.COM "$starts" \\ZOK_DEP.EXE
time_dir=$dir
rig_cycles="fixed $cycles" rig_box

direct=$(sed -n 's/^memory=//p' "$memory_dir/DIRECT.TXT" 2>/dev/null | tr -d '\r')
through=$(sed -n 's/^memory=//p' "$memory_dir/ZOKREC.TXT" 2>/dev/null | tr -d '\r')
# What TICKS.COM wrote, if it counted all the starts it was asked for.
ticks() {
    local out
    out=$(rig_out "$1" | tr -d '\r')
    [ "$(sed -n 's/^starts=//p' <<<"$out")" = "$starts" ] && sed -n 's/^ticks=//p' <<<"$out"
}
ticks_direct=$(ticks TIMEDIR)
ticks_through=$(ticks TIMEDEP)
timing_said="directly: $(rig_out TIMEDIR | tr -d '\r' | tr '\n' ' ')status $(rig_status TIMEDIR);"
timing_said+=" through the launcher: $(rig_out TIMEDEP | tr -d '\r' | tr '\n' ' ')status $(rig_status TIMEDEP)"
# Each start through the launcher rewrites line 1: a stamp still the one
# written above means the launcher never did its work.
stamp=$(head -n 1 "$time_dir/ZOK.DFT" | tr -d '\r')
rig_end

size=$(stat -c %s "$build/ZOK_DEP.EXE")
# The bound the DOS build holds the image to (cmake/dos.cmake).
goal_bytes=$(sed -n 's/^ZOK_DOS_IMAGE_BOUND:INTERNAL=//p' "$build/CMakeCache.txt")
if [ -z "$direct" ] || [ -z "$through" ]; then
    echo "no memory figure: zok.EXE was not started (directly: '$direct', through the launcher: '$through')"
    exit 1
fi
if [ -z "$ticks_direct" ] || [ -z "$ticks_through" ]; then
    echo "no time figure: TICKS.COM did not count $starts starts ($timing_said)"
    exit 1
fi
if [ "$stamp" = "$(head -n 1 "$dft" | tr -d '\r')" ]; then
    echo "no time figure: ZOK.DFT was not rewritten, line 1 is still '$stamp'"
    exit 1
fi
lost=$(((direct - through) * 16))
verdict() { [ "$1" -le "$2" ] && echo met || echo "NOT MET"; }
# Milliseconds a start, the BIOS clock ticking 1193182 / 65536 times a second.
per_start() { awk -v t="$1" -v n="$starts" 'BEGIN { printf "%.1f", t * 65536 / 1193182 * 1000 / n }'; }
printf 'DOS (DOSBox 0.74)\n'
printf 'ZOK_DEP.EXE on disk      %6d bytes   goal <= %-5d  %s\n' "$size" "${goal_bytes:-0}" "$(verdict "$size" "${goal_bytes:-0}")"
printf 'memory zok.EXE loses     %6d bytes   goal <= 1024   %s   (%d bytes through the launcher, %d started directly)\n' \
    "$lost" "$(verdict "$lost" 1024)" $((through * 16)) $((direct * 16))
printf '%d starts, directly     %6d ticks                  (%s ms a start; %d cycles a millisecond, 18.2 ticks a second)\n' \
    "$starts" "$ticks_direct" "$(per_start "$ticks_direct")" "$cycles"
printf '%d through ZOK_DEP.EXE  %6d ticks   goal <= %-5d  %s   (%s ms a start)\n' \
    "$starts" "$ticks_through" "$goal_ticks" "$(verdict "$ticks_through" "$goal_ticks")" \
    "$(per_start "$ticks_through")"
