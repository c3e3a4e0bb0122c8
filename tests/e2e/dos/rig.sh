# The DOSBox rig of the benchmark's DOS figures (figures.sh), sourced by
# it: a scratch folder mounted as drive C, runs laid out in folders of it,
# one DOSBox start that runs them all in order and exits. The tests have
# theirs in C++ (rig.cpp).
#
#   rig_start DOS_BUILD          a new drive C, with RUN.COM, the launcher as
#                                ZOK_DEP.EXE and the stand-in as STAND_IN.EXE
#   rig_dir NAME                 C:\NAME (8.3), its host path in $dir
#   rig_run ID NAME PROGRAM [TAIL...]
#                                a run of PROGRAM (a DOS path) in C:\NAME, its
#                                output, error and status in $results/ID.*
#   rig_batch LINE               any line of the batch, as it is
#   rig_box                      runs the batch in DOSBox
#   rig_status ID / rig_out ID / rig_err ID
#                                what a run gave, as the host reads it
#
# rig_cycles, when set, is the emulated processor's speed for rig_box (a
# DOSBox cycles setting, "fixed 3000"); by default it runs as fast as the
# host lets it.

rig_start() {
    rig_build=$1
    rig_scratch=$(mktemp -d "${TMPDIR:-/tmp}/zok_dos.XXXXXX")
    drive=$rig_scratch/c
    results=$drive/RESULTS
    mkdir -p "$results"
    cp "$rig_build/RUN.COM" "$rig_build/ZOK_DEP.EXE" "$rig_build/STAND_IN.EXE" "$drive/"
    : >"$rig_scratch/batch"
}

rig_dir() {
    dir=$drive/$1
    mkdir -p "$dir"
}

rig_run() {
    local id=$1 name=$2 program=$3
    shift 3
    printf 'CD \\%s\r\n\\RUN.COM \\RESULTS\\%s.OUT \\RESULTS\\%s.ERR \\RESULTS\\%s.ST %s%s\r\n' \
        "$name" "$id" "$id" "$id" "$program" "${*:+ $*}" >>"$rig_scratch/batch"
}

rig_batch() {
    printf '%s\r\n' "$1" >>"$rig_scratch/batch"
}

rig_box() {
    cp "$rig_scratch/batch" "$drive/CASES.BAT"
    cat >"$rig_scratch/dosbox.conf" <<EOF
[sdl]
output=surface
[dosbox]
memsize=16
[cpu]
core=normal
cycles=${rig_cycles:-max}
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "$drive"
c:
call \\CASES.BAT
exit
EOF
    env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME="$rig_scratch" TZ=UTC0 \
        timeout 120 dosbox -conf "$rig_scratch/dosbox.conf" -exit >"$rig_scratch/dosbox.log" 2>&1
    : >"$rig_scratch/batch"
}

rig_status() { tr -d '\r' <"$results/$1.ST" 2>/dev/null || echo "(not run)"; }
rig_out() { cat "$results/$1.OUT" 2>/dev/null; }
rig_err() { cat "$results/$1.ERR" 2>/dev/null; }

rig_end() {
    rm -rf "$rig_scratch"
}
