#!/bin/bash
# The DOS launcher's memory figure on FreeDOS under QEMU, for the benchmark:
# the conventional memory zok.EXE loses through the launcher, against a
# start straight from the same parent, in one boot. The tests' rig is
# machine.cpp; this is its shell twin, as rig.sh is DOSBox's, with the same
# CONFIG.SYS.
#
#   figures.sh DOS_BUILD BOOT_FLOPPY
#
# Exit status 77 when QEMU or mtools is missing.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
floppy=$2
for tool in qemu-system-i386 mcopy; do
    command -v "$tool" >/dev/null || { echo "$tool missing (Debian: qemu-system-x86, mtools)"; exit 77; }
done
export MTOOLS_SKIP_CHECK=1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zok_freedos.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
a=$scratch/a.img
cp "$floppy" "$a"
printf '%s\r\n' '@ECHO OFF' 'CD \MEMORY' \
    'A:\RUN.COM A:\DIRECT.OUT A:\DIRECT.ERR A:\DIRECT.ST ZOK.EXE' \
    'COPY ZOKREC.TXT DIRECT.TXT >NUL' 'DEL ZOKREC.TXT' \
    'A:\RUN.COM A:\VIA.OUT A:\VIA.ERR A:\VIA.ST A:\ZOK_DEP.EXE' 'A:\OFF.COM' >"$scratch/AUTOEXEC.BAT"
{
    mcopy -o -i "$a" "$here/CONFIG.SYS" "$scratch/AUTOEXEC.BAT" "$build/RUN.COM" "$build/ZOK_DEP.EXE" \
        "$build/OFF.COM" :: &&
        mmd -i "$a" ::MEMORY &&
        mcopy -i "$a" "$build/STAND_IN.EXE" ::MEMORY/ZOK.EXE &&
        mcopy -i "$a" "$here/../../data/blank_lines_offset_1.dft" ::MEMORY/ZOK.DFT
} >"$scratch/mtools.log" 2>&1 || { echo "no memory figure: mtools could not lay out the boot floppy"; exit 1; }
timeout 60 qemu-system-i386 -accel tcg -display none -no-reboot -m 4 \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 -boot a -drive "if=floppy,index=0,format=raw,file=$a" \
    >"$scratch/qemu.log" 2>&1
status=$?
memory_of() {
    mtype -i "$a" "::MEMORY/$1" 2>/dev/null | tr -d '\r' | sed -n 's/^memory=//p'
}
direct=$(memory_of DIRECT.TXT)
through=$(memory_of ZOKREC.TXT)
if [ "$status" -ne 1 ] || [ -z "$direct" ] || [ -z "$through" ]; then
    echo "no memory figure on FreeDOS: QEMU ended with status $status (directly: '$direct', through the launcher: '$through')"
    exit 1
fi
lost=$(((direct - through) * 16))
verdict() { [ "$1" -le "$2" ] && echo met || echo "NOT MET"; }
printf 'DOS (FreeDOS kernel under QEMU)\n'
printf 'memory zok.EXE loses     %6d bytes   goal <= 1024   %s   (%d bytes through the launcher, %d started directly)\n' \
    "$lost" "$(verdict "$lost" 1024)" $((through * 16)) $((direct * 16))
