# The DOSBox rig, sourced by the DOS tests: a scratch folder mounted as
# drive C, cases laid out in folders of it, one DOSBox start that runs them
# all in order and exits. One start costs about 0.7 s and a run in it about
# 10 ms, so every case goes into one start where it can.
#
#   rig_start DOS_BUILD          a new drive C, with RUN.COM, the launcher as
#                                ZOK_DEP.EXE, its build with the stop switch
#                                as ZOK_STOP.EXE and the stand-in as
#                                STAND_IN.EXE
#   rig_dir NAME                 C:\NAME (8.3), its host path in $dir
#   rig_run ID NAME PROGRAM [TAIL...]
#                                a run of PROGRAM (a DOS path) in C:\NAME, its
#                                output, error and status in $results/ID.*
#   rig_batch LINE               any line of the batch, as it is
#   rig_box [CLOCK]              runs the batch in DOSBox, the clock set to
#                                CLOCK ("YYYY-MM-DD HH:MM:SS", local time) by
#                                libfaketime; the clock then runs on
#   rig_box_as USER [CLOCK]      the same, DOSBox run as USER, for whom root's
#                                files are read-only
#   rig_status ID / rig_out ID / rig_err ID
#                                what a run gave, as the host reads it
#
# rig_cycles, when set, is the emulated processor's speed for rig_box (a
# DOSBox cycles setting, "fixed 3000"); by default it runs as fast as the
# host lets it, which is all the tests need.
#
# DOSBox takes the host's clock at its start and counts its own ticks after
# it: the DOS time may lie a second or two from the one set.
rig_faketime=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1

rig_start() {
    rig_build=$1
    rig_scratch=$(mktemp -d "${TMPDIR:-/tmp}/zok_dos.XXXXXX")
    drive=$rig_scratch/c
    results=$drive/RESULTS
    mkdir -p "$results"
    cp "$rig_build/RUN.COM" "$rig_build/ZOK_DEP.EXE" "$rig_build/ZOK_STOP.EXE" "$rig_build/STAND_IN.EXE" "$drive/"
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

rig_box_as() {
    local user=$1 clock=${2:-}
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
    local run=(env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME="$rig_scratch" TZ=UTC0)
    if [ -n "$clock" ]; then
        # "@": the clock starts there and runs; a frozen one hangs DOSBox.
        run+=(LD_PRELOAD="$rig_faketime" FAKETIME="@$clock" DONT_FAKE_MONOTONIC=1)
    fi
    if [ -n "$user" ]; then
        chmod 755 "$rig_scratch"
        chown -R "$user" "$results"
        run=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups "${run[@]}")
    fi
    "${run[@]}" timeout 120 dosbox -conf "$rig_scratch/dosbox.conf" -exit >"$rig_scratch/dosbox.log" 2>&1
    if [ -n "$user" ]; then chown -R "$(id -u)" "$results"; fi
    : >"$rig_scratch/batch"
}

rig_box() {
    rig_box_as "" "${1:-}"
}

rig_status() { tr -d '\r' <"$results/$1.ST" 2>/dev/null || echo "(not run)"; }
rig_out() { cat "$results/$1.OUT" 2>/dev/null; }
rig_err() { cat "$results/$1.ERR" 2>/dev/null; }

rig_end() {
    rm -rf "$rig_scratch"
}
