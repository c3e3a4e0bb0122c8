#!/bin/bash
# The DOS launcher's tests, in DOSBox: each row lays out its cases on drive
# C, one DOSBox start runs every case of a batch, and the rows check what
# the runs left. A row passes when all of its checks do.
#
#   dos_tests.sh DOS_BUILD [LINUX_ZOK_DEP]
#
# DOS_BUILD holds ZOK_DEP.EXE, ZOK_STOP.EXE, RUN.COM and STAND_IN.EXE.
# LINUX_ZOK_DEP, a dynamically linked Linux build (build-dynamic/zok_dep,
# whose clock libfaketime can set), is compared byte for byte with the DOS
# one; without it that row is skipped. The read-only row runs DOSBox as
# user nobody, and only for root. Prints each failed check, then "N passed, M failed";
# exit status 77 when DOSBox or libfaketime is missing.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/rig.sh"
build=$(cd "$1" && pwd)
linux=${2:-}

command -v dosbox >/dev/null || { echo "dosbox missing (Debian: dosbox)"; exit 77; }
[ -f "$rig_faketime" ] || { echo "libfaketime missing (Debian: faketime)"; exit 77; }

cr=$(printf '\r')

# The sample DFT file: line 4 in code page 850, line 7 with a bare line
# feed, and bytes after a Ctrl-Z, which end the data.
sample() {
    printf 'STATION MERIDIEN  19961014.081503\r\nC:\\ZOK\\DONNEES\\\r\nC:\\ZOK\\RESULTATS\\\r\n'
    printf 'IMPRIMANTE LPT1 \202\205\207\r\nFORMAT A4 PORTRAIT 66\r\nPAYS FR FUSEAU %s HEURE\r\n' "$1"
    printf 'LIGNE SEPT\nLIGNE HUIT\r\n\032apres Ctrl-Z\r\n'
}

# What follows line 1 once rewritten: CR LF everywhere, nothing past Ctrl-Z.
sample_rest() {
    printf 'C:\\ZOK\\DONNEES\\\r\nC:\\ZOK\\RESULTATS\\\r\n'
    printf 'IMPRIMANTE LPT1 \202\205\207\r\nFORMAT A4 PORTRAIT 66\r\nPAYS FR FUSEAU %s HEURE\r\n' "$1"
    printf 'LIGNE SEPT\r\nLIGNE HUIT\r\n'
}

. "$here/rows.sh"

expect_status() { # ID EXPECTED
    local s
    s=$(rig_status "$1")
    [ "$s" = "$2" ] || fail "$1: status $s, expected $2"
}

expect_out() { # ID TEXT (printf format of the exact bytes)
    local want
    want=$(printf "$2" | cat -A)
    [ "$(rig_out "$1" | cat -A)" = "$want" ] || fail "$1: standard output '$(rig_out "$1" | cat -A | tr '\n' ' ')'"
}

expect_err() {
    local want
    want=$(printf "$2" | cat -A)
    [ "$(rig_err "$1" | cat -A)" = "$want" ] || fail "$1: standard error '$(rig_err "$1" | cat -A | tr '\n' ' ')'"
}

# The names in a case's folder, sorted, on one line.
names_in() { (cd "$1" && ls -A | LC_ALL=C sort | tr '\n' ' '); }

expect_names() { # DIR NAMES...
    local want
    want=$(printf '%s\n' "${@:2}" | LC_ALL=C sort | tr '\n' ' ')
    [ "$(names_in "$1")" = "$want" ] || fail "${1##*/}: files $(names_in "$1"), expected $want"
}

# The stamp of line 1 of a file, without the label.
stamp_of() { head -n 1 "$1" | tr -d '\r' | cut -c19-; }

# Line 1 carries the label and a stamp between LOW and HIGH (the DOS clock
# may lie a second or two, and runs on while the batch runs).
expect_stamp() { # FILE LOW HIGH
    local s
    s=$(stamp_of "$1")
    [ "$(head -c 18 "$1")" = "STATION MERIDIEN  " ] || fail "${1#$drive/}: label $(head -c 18 "$1")"
    if [[ ! $s =~ ^[0-9]{8}\.[0-9]{6}$ ]] || [[ $s < $2 ]] || [[ $s > $3 ]]; then
        fail "${1#$drive/}: stamp '$s' outside $2 to $3"
    fi
}

expect_rest() { # FILE OFFSET
    sample_rest "$2" | cmp -s - <(tail -n +2 "$1") || fail "${1#$drive/}: lines after line 1 differ"
}

record() { # DIR KEY: the stand-in's value
    sed -n "s/^$2=//p" "$1/ZOKREC.TXT" 2>/dev/null | tr -d '\r'
}

clock="2026-03-01 00:30:15"
low=20260228.233013
high=20260228.233100

rig_start "$build"

# --- One start for the plain rows.
rig_dir REWRITE
sample 1 >"$dir/ZOK.DFT"
cp "$build/STAND_IN.EXE" "$dir/ZOK.EXE"
echo 7 >"$dir/ZOKEXIT.TXT"
rig_run REWRITE REWRITE \\ZOK_DEP.EXE

# A status of every kind reaches the caller as the main program gave it.
statuses=(0 1 200 255)
for s in "${statuses[@]}"; do
    rig_dir "STAT$s"
    sample 0 >"$dir/ZOK.DFT"
    cp "$build/STAND_IN.EXE" "$dir/ZOK.EXE"
    echo "$s" >"$dir/ZOKEXIT.TXT"
    rig_run "STAT$s" "STAT$s" \\ZOK_DEP.EXE
done

# The first word of the tail is the file read; ZOK.DFT is written.
rig_dir ARG
sample 2 >"$dir/SITE2.DFT"
cp "$build/STAND_IN.EXE" "$dir/ZOK.EXE"
rig_run ARG ARG \\ZOK_DEP.EXE "  site2.dft  SECOND"
# A path with a folder, in DOS's letter case or not; a drive that is not there.
rig_dir ARGP
mkdir "$dir/SUB"
sample 4 >"$dir/SUB/SITE4.DFT"
cp "$build/STAND_IN.EXE" "$dir/ZOK.EXE"
rig_run ARGPATH ARGP \\ZOK_DEP.EXE 'sub\\site4.dft'
rig_run ARGDRIVE ARGP \\ZOK_DEP.EXE 'Q:ZOK.DFT'
# A tab ends the word as a space does.
rig_dir ARGTAB
sample 4 >"$dir/SITE4.DFT"
cp "$build/STAND_IN.EXE" "$dir/ZOK.EXE"
rig_run ARGTAB ARGTAB \\ZOK_DEP.EXE "$(printf 'SITE4.DFT\tJUNK')"
rig_dir BLANK
sample 3 >"$dir/ZOK.DFT"
cp "$build/STAND_IN.EXE" "$dir/ZOK.EXE"
rig_run BLANK BLANK \\ZOK_DEP.EXE "   "

rig_dir NODFT
cp "$build/STAND_IN.EXE" "$dir/ZOK.EXE"
rig_run NODFT NODFT \\ZOK_DEP.EXE

# Midnight between the date and the time: the tests' build answers the
# clock's calls with the date, 00:00:05, then the next date.
rig_dir MIDNIGHT
sample 0 >"$dir/ZOK.DFT"
cp "$build/STAND_IN.EXE" "$dir/ZOK.EXE"
rig_batch 'SET ZOK_MIDNIGHT=1'
rig_run MIDNIGHT MIDNIGHT \\ZOK_STOP.EXE
rig_batch 'SET ZOK_MIDNIGHT='

for tz in 25 -25; do
    rig_dir "TZ$tz"
    sample "$tz" >"$dir/ZOK.DFT"
    cp "$build/STAND_IN.EXE" "$dir/ZOK.EXE"
    rig_run "TZ$tz" "TZ$tz" \\ZOK_DEP.EXE
done

rig_dir NOMAIN
sample 1 >"$dir/ZOK.DFT"
rig_run NOMAIN NOMAIN \\ZOK_DEP.EXE

# Devices and a directory are no DFT file.
rig_dir NOTFILE
mkdir "$dir/SUBDIR"
sample 1 >"$dir/ZOK.DFT"
cp "$build/STAND_IN.EXE" "$dir/ZOK.EXE"
for input in NUL CON SUBDIR; do
    rig_run "NF$input" NOTFILE \\ZOK_DEP.EXE "$input"
done

# What zok.EXE is given: started directly, and through the launcher, in an
# environment larger than the memory it may lose, so that the launcher's
# own copy of it shows if it is kept.
pad=$(printf '%0120d' 0)
rig_dir MEMORY
cp "$build/STAND_IN.EXE" "$dir/ZOK.EXE"
for v in ZOKPAD1 ZOKPAD2 ZOKPAD3 ZOKPAD4 ZOKPAD5 ZOKPAD6; do rig_batch "SET $v=$pad"; done
rig_run MEMDIRECT MEMORY ZOK.EXE
rig_batch 'COPY ZOKREC.TXT DIRECT.TXT >NUL'
rig_batch 'DEL ZOKREC.TXT'
sample 1 >"$dir/ZOK.DFT"
rig_run MEMVIA MEMORY \\ZOK_DEP.EXE
for v in ZOKPAD1 ZOKPAD2 ZOKPAD3 ZOKPAD4 ZOKPAD5 ZOKPAD6; do rig_batch "SET $v="; done

# A main program DOS cannot start: it asks for more memory than there is.
rig_dir NOSTART
sample 1 >"$dir/ZOK.DFT"
{
    printf 'MZ\100\000\001\000\000\000\002\000\377\377\377\377\000\000\000\001'
    printf '\000\000\000\000\000\000\034\000\000\000\000\000\000\000'
    printf '\270\000\114\315\041'
} >"$dir/ZOK.EXE"
rig_run NOSTART NOSTART \\ZOK_DEP.EXE

# Lines of any length and a file of any size go through fixed buffers:
# a 40 KB line 1 and line 4, and 12,000 lines past the sixth.
rig_dir LARGE
{ sample 1 | head -n 6; for i in $(seq 1 12000); do printf 'LIGNE %05d DU RESTE DU FICHIER\n' "$i"; done; } \
    >"$dir/ZOK.DFT"
cp "$build/STAND_IN.EXE" "$dir/ZOK.EXE"
rig_run LARGE LARGE \\ZOK_DEP.EXE
rig_dir LONGHEAD
long_head() {
    printf 'STATION MERIDIEN  %040000d\r\n' 0
    sample 1 | sed -n '2,3p'
    printf 'IMPRIMANTE %040000d\r\n' 4
    sample 1 | tail -n +5
}
long_head >"$dir/ZOK.DFT"
cp "$build/STAND_IN.EXE" "$dir/ZOK.EXE"
rig_run LONGHEAD LONGHEAD \\ZOK_DEP.EXE

# DOS before 3.3 is refused before anything is read. The runner needs
# 3.3 too: the launcher runs alone, and COMMAND.COM tells its status.
rig_dir OLDDOS
sample 1 >"$dir/ZOK.DFT"
cp "$build/STAND_IN.EXE" "$dir/ZOK.EXE"
rig_batch 'CD \OLDDOS'
rig_batch 'VER SET 3 20'
rig_batch '\ZOK_DEP.EXE >\RESULTS\OLDDOS.OUT'
rig_batch 'IF ERRORLEVEL 1 ECHO 1 >\RESULTS\OLDDOS.ST'
rig_batch 'IF ERRORLEVEL 2 ECHO 2 >>\RESULTS\OLDDOS.ST'
rig_batch 'VER SET 5 0'

# Less than the 64 KiB segment the launcher needs, as resident programs
# before it would leave: refused before anything is read.
rig_dir SMALL
sample 1 >"$dir/ZOK.DFT"
cp "$build/STAND_IN.EXE" "$dir/ZOK.EXE"
rig_batch 'SET ZOK_ROOM=48'
rig_run SMALL SMALL \\ZOK_DEP.EXE
rig_batch 'SET ZOK_ROOM='

rig_box "$clock"

begin_row Rewrite
d=$drive/REWRITE
expect_status REWRITE 7
expect_out REWRITE 'stand-in: sortie standard\r\n'
expect_err REWRITE 'stand-in: erreur standard\r\n'
expect_stamp "$d/ZOK.DFT" "$low" "$high"
expect_rest "$d/ZOK.DFT" 1
[ "$(record "$d" line1)" = "$(head -n 1 "$d/ZOK.DFT" | tr -d '\r')" ] ||
    fail "zok.EXE found line 1 as $(record "$d" line1)"
[ -z "$(record "$d" tail)" ] || fail "zok.EXE got the tail '$(record "$d" tail)'"
[[ $(record "$d" program) == *'\REWRITE\ZOK.EXE' ]] || fail "zok.EXE started as $(record "$d" program)"
record "$d" env | grep -q '^COMSPEC=' || fail "zok.EXE got no copy of the environment"
expect_names "$d" ZOK.DFT ZOK.EXE ZOKEXIT.TXT ZOKREC.TXT
end_row

begin_row StatusPassedOn
for s in "${statuses[@]}"; do
    expect_status "STAT$s" "$s"
    expect_stamp "$drive/STAT$s/ZOK.DFT" 20260301.003013 20260301.003100
done
end_row

begin_row Argument
d=$drive/ARG
expect_status ARG 0
sample 2 | cmp -s - "$d/SITE2.DFT" || fail "SITE2.DFT changed"
expect_stamp "$d/ZOK.DFT" 20260228.223013 20260228.223100
expect_rest "$d/ZOK.DFT" 2
d=$drive/ARGP
expect_status ARGPATH 0
sample 4 | cmp -s - "$d/SUB/SITE4.DFT" || fail "SITE4.DFT changed"
expect_stamp "$d/ZOK.DFT" 20260228.203013 20260228.203100
d=$drive/ARGTAB
expect_status ARGTAB 0
expect_stamp "$d/ZOK.DFT" 20260228.203013 20260228.203100
expect_rest "$d/ZOK.DFT" 4
expect_status ARGDRIVE 1
expect_err ARGDRIVE 'zok_dep: Q:ZOK.DFT : ouverture impossible : fichier ou repertoire introuvable\r\n'
d=$drive/BLANK
expect_status BLANK 0
expect_stamp "$d/ZOK.DFT" 20260228.213013 20260228.213100
end_row

begin_row NoDftFile
expect_status NODFT 1
expect_out NODFT '\r\n  Pas de fichier .dft\r\n\r\n'
expect_err NODFT 'zok_dep: ZOK.DFT : ouverture impossible : fichier ou repertoire introuvable\r\n'
expect_names "$drive/NODFT" ZOK.EXE
end_row

begin_row MidnightBetweenDateAndTime
expect_status MIDNIGHT 0
[ "$(stamp_of "$drive/MIDNIGHT/ZOK.DFT")" = 20260301.000005 ] ||
    fail "stamp $(stamp_of "$drive/MIDNIGHT/ZOK.DFT"), expected the next date's 20260301.000005"
expect_rest "$drive/MIDNIGHT/ZOK.DFT" 0
end_row

begin_row OffsetOutOfRange
for tz in 25 -25; do
    expect_status "TZ$tz" 1
    expect_out "TZ$tz" ''
    expect_err "TZ$tz" 'zok_dep: ZOK.DFT : decalage horaire hors limites (-24 a +24 heures)\r\n'
    sample "$tz" | cmp -s - "$drive/TZ$tz/ZOK.DFT" || fail "TZ$tz: ZOK.DFT changed"
    expect_names "$drive/TZ$tz" ZOK.DFT ZOK.EXE
done
end_row

begin_row NoMainProgram
expect_status NOMAIN 255
expect_out NOMAIN ''
expect_err NOMAIN ''
expect_stamp "$drive/NOMAIN/ZOK.DFT" "$low" "$high"
expect_names "$drive/NOMAIN" ZOK.DFT
end_row

begin_row NotARegularFile
for input in NUL CON; do
    expect_status "NF$input" 1
    expect_out "NF$input" '\r\n  Pas de fichier .dft\r\n\r\n'
    expect_err "NF$input" "zok_dep: $input : ouverture impossible : pas un fichier ordinaire\\r\\n"
done
expect_status NFSUBDIR 1
expect_err NFSUBDIR 'zok_dep: SUBDIR : ouverture impossible : c'"'"'est un repertoire\r\n'
sample 1 | cmp -s - "$drive/NOTFILE/ZOK.DFT" || fail "ZOK.DFT changed"
end_row

begin_row WhatTheMainProgramGets
d=$drive/MEMORY
# The launcher's own handlers are the caller's again when zok.EXE starts.
for v in int23 int24; do
    was=$(sed -n "s/^$v=//p" "$d/DIRECT.TXT" | tr -d '\r')
    [ -n "$was" ] && [ "$(record "$d" $v)" = "$was" ] || fail "$v: zok.EXE got $(record "$d" $v), not $was"
done
[ "$(record "$d" env | grep -c "^ZOKPAD[1-6]=$pad\$")" = 6 ] &&
    [ "$(record "$d" env)" = "$(sed -n 's/^env=//p' "$d/DIRECT.TXT" | tr -d '\r')" ] ||
    fail "zok.EXE got another environment through the launcher than directly"
direct=$(sed -n 's/^memory=//p' "$d/DIRECT.TXT" | tr -d '\r')
through=$(record "$d" memory)
if [ -z "$direct" ] || [ -z "$through" ]; then
    fail "no figure: direct '$direct', through the launcher '$through'"
else
    lost=$(((direct - through) * 16))
    echo "memory: zok.EXE gets $((through * 16)) bytes through the launcher, $((direct * 16)) started directly: $lost lost"
    [ "$lost" -le 1024 ] || fail "zok.EXE loses $lost bytes, more than 1 KiB"
fi
end_row

begin_row MainProgramNotStarted
expect_status NOSTART 255
expect_out NOSTART ''
expect_err NOSTART ''
expect_stamp "$drive/NOSTART/ZOK.DFT" "$low" "$high"
end_row

begin_row LargeFiles
d=$drive/LARGE
expect_status LARGE 0
expect_stamp "$d/ZOK.DFT" "$low" "$high"
{ sample_rest 1 | head -n 5; for i in $(seq 1 12000); do printf 'LIGNE %05d DU RESTE DU FICHIER\r\n' "$i"; done; } |
    cmp -s - <(tail -n +2 "$d/ZOK.DFT") || fail "LARGE: the rest differs"
d=$drive/LONGHEAD
expect_status LONGHEAD 0
expect_stamp "$d/ZOK.DFT" "$low" "$high"
{ long_head | tail -n +2 | head -n 5; sample_rest 1 | tail -n +6; } | cmp -s - <(tail -n +2 "$d/ZOK.DFT") ||
    fail "LONGHEAD: the lines after line 1 differ"
expect_names "$d" ZOK.DFT ZOK.EXE ZOKREC.TXT
end_row

begin_row OldDos
[ "$(rig_status OLDDOS)" = 1 ] || fail "status $(rig_status OLDDOS | tr '\n' ' '), expected exactly 1"
sample 1 | cmp -s - "$drive/OLDDOS/ZOK.DFT" || fail "ZOK.DFT changed"
expect_names "$drive/OLDDOS" ZOK.DFT ZOK.EXE
end_row

begin_row TooLittleMemory
expect_status SMALL 1
expect_out SMALL ''
expect_err SMALL 'zok_dep: memoire insuffisante (64 Ko requis)\r\n'
sample 1 | cmp -s - "$drive/SMALL/ZOK.DFT" || fail "ZOK.DFT changed"
expect_names "$drive/SMALL" ZOK.DFT ZOK.EXE
end_row

# --- A stop after each call that changes the disk, and the next run.
# The calls of a rewrite of the sample that change the disk, as the manual
# page gives them (DOS), in order, each with the launcher's files it
# leaves: a stop is taken after each one, and none after the last.
replace_sequence=(
    'ZOK$NEW.DFT created|ZOK$NEW.DFT ZOK.DFT'
    'the new text written to it|ZOK$NEW.DFT ZOK.DFT'
    'ZOK.DFT closed once read|ZOK$NEW.DFT ZOK.DFT'
    'ZOK$NEW.DFT committed to disk|ZOK$NEW.DFT ZOK.DFT'
    'ZOK$NEW.DFT closed|ZOK$NEW.DFT ZOK.DFT'
    'ZOK.DFT renamed ZOK$OLD.DFT|ZOK$NEW.DFT ZOK$OLD.DFT'
    'ZOK$NEW.DFT renamed ZOK.DFT|ZOK$OLD.DFT ZOK.DFT'
    'ZOK$OLD.DFT removed|ZOK.DFT'
    "DOS's disk buffers flushed|ZOK.DFT"
)
calls=${#replace_sequence[@]}
stops=$(seq 1 $((calls + 1)))
for n in $stops; do
    rig_dir "STOP$n"
    sample 1 >"$dir/ZOK.DFT"
    cp "$build/STAND_IN.EXE" "$dir/ZOK.EXE"
    echo 7 >"$dir/ZOKEXIT.TXT"
    rig_batch "SET ZOK_STOP=$n"
    rig_run "STOP$n" "STOP$n" \\ZOK_STOP.EXE
    rig_batch "SET ZOK_STOP="
done
rig_box "$clock"

begin_row StopAnywhere
for n in $stops; do
    d=$drive/STOP$n
    s=$(rig_status "STOP$n")
    state=$(names_in "$d" | sed 's/ZOK.EXE //; s/ZOKEXIT.TXT //; s/ZOKREC.TXT //')
    # 99 is the switch's own status: the run stopped there. Past the last
    # call, the run goes on to the main program's 7.
    if [ "$n" -le "$calls" ]; then
        step=${replace_sequence[n - 1]}
        [ "$s" = 99 ] || fail "STOP$n: status $s, no stop after ${step%%|*}"
        [ "$state" = "${step#*|} " ] || fail "STOP$n: after ${step%%|*}, left $state, expected ${step#*|}"
    else
        [ "$s" = 7 ] || fail "STOP$n: status $s, a stop after the last call of the sequence"
        state=${state% }
        [ "$state" = ZOK.DFT ] || fail "STOP$n: left $state"
    fi
    # The old file is whole under one name, the new one once it has its own.
    if [ -f "$d/ZOK\$OLD.DFT" ]; then
        sample 1 | cmp -s - "$d/ZOK\$OLD.DFT" || fail "STOP$n: ZOK\$OLD.DFT is not the old file"
        if [ -f "$d/ZOK.DFT" ]; then
            expect_stamp "$d/ZOK.DFT" "$low" "$high"
            expect_rest "$d/ZOK.DFT" 1
        fi
    elif [ -f "$d/ZOK\$NEW.DFT" ] || [ "$n" = 1 ]; then
        sample 1 | cmp -s - "$d/ZOK.DFT" || fail "STOP$n: ZOK.DFT changed before the renames"
    else
        expect_stamp "$d/ZOK.DFT" "$low" "$high"
        expect_rest "$d/ZOK.DFT" 1
    fi
    # The new copy is whole once written, and the rename to its name needs it.
    if [ -f "$d/ZOK\$NEW.DFT" ] && [ "$n" -gt 2 ]; then
        expect_stamp "$d/ZOK\$NEW.DFT" "$low" "$high"
        expect_rest "$d/ZOK\$NEW.DFT" 1
    fi
done
for n in $stops; do
    rig_run "NEXT$n" "STOP$n" \\ZOK_DEP.EXE
done
rig_box "$clock"
for n in $stops; do
    d=$drive/STOP$n
    expect_status "NEXT$n" 7
    expect_names "$d" ZOK.DFT ZOK.EXE ZOKEXIT.TXT ZOKREC.TXT
    expect_stamp "$d/ZOK.DFT" "$low" "$high"
    expect_rest "$d/ZOK.DFT" 1
done
end_row

# --- A file the user may not write: DOSBox shows no read-only attribute,
# and the host refuses the write to another user.
begin_row ReadOnlyFile
if [ "$(id -u)" != 0 ]; then
    echo "skipped ReadOnlyFile: DOSBox runs as another user only for root"
else
    rig_dir RDONLY
    sample 1 >"$dir/ZOK.DFT"
    cp "$build/STAND_IN.EXE" "$dir/ZOK.EXE"
    chmod 644 "$dir/ZOK.DFT"
    chown nobody "$dir"
    rig_run RDONLY RDONLY \\ZOK_DEP.EXE
    rig_box_as nobody "$clock"
    expect_status RDONLY 1
    expect_out RDONLY ''
    expect_err RDONLY 'zok_dep: ZOK.DFT : ecriture impossible : acces refuse\r\n'
    sample 1 | cmp -s - "$drive/RDONLY/ZOK.DFT" || fail "ZOK.DFT changed"
    expect_names "$drive/RDONLY" ZOK.DFT ZOK.EXE
    end_row
fi

# --- On a FAT disk image, where DOSBox keeps attributes and a disk can
# fill: hidden, system and archive carried over, the read-only attribute
# refused, a full disk refused with the old file kept.
begin_row FatDisk
if ! command -v mformat >/dev/null; then
    echo "skipped FatDisk: mtools missing (Debian: mtools)"
    row_failed=skip
else
    export MTOOLS_SKIP_CHECK=1
    image=$rig_scratch/disk.img
    full=$rig_scratch/full.img
    sample 1 >"$rig_scratch/ZOK.DFT"
    { sample 1 | head -n 6; for i in $(seq 1 200); do printf 'LIGNE %05d DU RESTE DU FICHIER\r\n' "$i"; done; } \
        >"$rig_scratch/LARGE.DFT"
    mformat -C -f 1440 -i "$image" ::
    mcopy -i "$image" "$rig_scratch/ZOK.DFT" ::ZOK.DFT
    mcopy -i "$image" "$build/STAND_IN.EXE" ::ZOK.EXE
    mattrib -i "$image" +h +s +a ::ZOK.DFT
    mmd -i "$image" ::RO
    mcopy -i "$image" "$rig_scratch/ZOK.DFT" ::RO/ZOK.DFT
    mcopy -i "$image" "$build/STAND_IN.EXE" ::RO/ZOK.EXE
    mattrib -i "$image" +r ::RO/ZOK.DFT
    # A disk with three sectors free: the new copy cannot be written.
    mformat -C -f 1440 -i "$full" ::
    mcopy -i "$full" "$rig_scratch/LARGE.DFT" ::ZOK.DFT
    mcopy -i "$full" "$build/STAND_IN.EXE" ::ZOK.EXE
    free=$(mdir -i "$full" :: | sed -n 's/^ *\([0-9 ]*\) bytes free.*/\1/p' | tr -d ' ')
    head -c $((free - 1536)) /dev/zero >"$rig_scratch/FILL"
    mcopy -i "$full" "$rig_scratch/FILL" ::FILL
    # One floppy image a start: with two, DOSBox hangs on the second.
    rig_batch "IMGMOUNT D $image -t floppy"
    rig_batch 'D:'
    rig_batch 'C:\RUN.COM C:\RESULTS\ATTRIB.OUT C:\RESULTS\ATTRIB.ERR C:\RESULTS\ATTRIB.ST C:\ZOK_DEP.EXE'
    rig_batch 'CD \RO'
    rig_batch 'C:\RUN.COM C:\RESULTS\RDATTR.OUT C:\RESULTS\RDATTR.ERR C:\RESULTS\RDATTR.ST C:\ZOK_DEP.EXE'
    rig_batch 'C:'
    rig_box "$clock"
    rig_batch "IMGMOUNT D $full -t floppy"
    rig_batch 'D:'
    rig_batch 'C:\RUN.COM C:\RESULTS\FULL.OUT C:\RESULTS\FULL.ERR C:\RESULTS\FULL.ST C:\ZOK_DEP.EXE'
    rig_batch 'C:'
    rig_box "$clock"
    # A root directory with no entry left (224 on a 1.44 MB floppy): no
    # new copy can be made. DOS says so as access denied, and the usual run
    # is then written in place; DOSBox says the path is not found, and the
    # run is refused: either way the old file or the new, and nothing else.
    crowded=$rig_scratch/crowded.img
    mformat -C -f 1440 -i "$crowded" ::
    mcopy -i "$crowded" "$rig_scratch/ZOK.DFT" ::ZOK.DFT
    mcopy -i "$crowded" "$build/STAND_IN.EXE" ::ZOK.EXE
    : >"$rig_scratch/EMPTY"
    for i in $(seq 1 222); do mcopy -i "$crowded" "$rig_scratch/EMPTY" "::E$i"; done
    rig_batch "IMGMOUNT D $crowded -t floppy"
    rig_batch 'D:'
    rig_batch 'C:\RUN.COM C:\RESULTS\CROWDED.OUT C:\RESULTS\CROWDED.ERR C:\RESULTS\CROWDED.ST C:\ZOK_DEP.EXE'
    rig_batch 'C:'
    rig_box "$clock"

    expect_status ATTRIB 0
    mattrib -i "$image" ::ZOK.DFT | grep -q '^  A  SH ' || fail "attributes now $(mattrib -i "$image" ::ZOK.DFT)"
    mcopy -n -i "$image" ::ZOK.DFT "$rig_scratch/after.dft"
    expect_stamp "$rig_scratch/after.dft" "$low" "$high"
    expect_rest "$rig_scratch/after.dft" 1
    left=$(mdir -a -b -i "$image" :: | tr -d ' ' | LC_ALL=C sort | tr '\n' ' ')
    [ "$left" = "::/RO/ ::/ZOK.DFT ::/ZOK.EXE ::/ZOKREC.TXT " ] || fail "disk left $left"

    expect_status RDATTR 1
    expect_err RDATTR 'zok_dep: ZOK.DFT : ecriture impossible : acces refuse\r\n'
    mcopy -n -i "$image" ::RO/ZOK.DFT "$rig_scratch/ro.dft"
    cmp -s "$rig_scratch/ZOK.DFT" "$rig_scratch/ro.dft" || fail "the read-only ZOK.DFT changed"

    expect_status FULL 1
    expect_out FULL ''
    expect_err FULL 'zok_dep: ZOK.DFT : ecriture impossible : disque plein\r\n'
    mcopy -n -i "$full" ::ZOK.DFT "$rig_scratch/full.dft"
    cmp -s "$rig_scratch/LARGE.DFT" "$rig_scratch/full.dft" || fail "ZOK.DFT changed on the full disk"
    left=$(mdir -a -b -i "$full" :: | tr -d ' ' | LC_ALL=C sort | tr '\n' ' ')
    [ "$left" = "::/FILL ::/ZOK.DFT ::/ZOK.EXE " ] || fail "full disk left $left"

    mcopy -n -i "$crowded" ::ZOK.DFT "$rig_scratch/crowded.dft"
    if [ "$(rig_status CROWDED)" = 0 ]; then
        expect_err CROWDED ''
        expect_stamp "$rig_scratch/crowded.dft" "$low" "$high"
        expect_rest "$rig_scratch/crowded.dft" 1
    else
        expect_status CROWDED 1
        [[ $(rig_err CROWDED) == 'zok_dep: ZOK.DFT : creation du fichier temporaire impossible : '*$'\r' ]] ||
            fail "CROWDED: standard error '$(rig_err CROWDED)'"
        cmp -s "$rig_scratch/ZOK.DFT" "$rig_scratch/crowded.dft" || fail "ZOK.DFT changed on the crowded disk"
    fi
    [ "$(mdir -a -b -i "$crowded" :: | grep -c .)" = 224 ] || fail "the crowded disk holds $(mdir -a -b -i "$crowded" :: | grep -c .) names"
    mdir -a -b -i "$crowded" :: | grep -q 'ZOK\$' && fail "a file of the launcher's own left on the crowded disk"
fi
if [ "$row_failed" = skip ]; then :; else end_row; fi

# --- The Linux build's bytes for the same file and second: for each clock,
# offsets that move the date across a month's end, a leap day and a year's
# end. The second the DOS clock read is the stamp shifted back by the
# offset, which the host's own calendar gives; the Linux build is then run
# at that second.
begin_row SameAsLinux
if [ -z "$linux" ]; then
    echo "skipped SameAsLinux: no dynamically linked Linux build given"
    row_failed=skip
else
    offsets=(-24 -13 -1 0 1 5 12 24)
    compared=0
    for at in "2026-03-01 00:30:15" "2028-02-29 23:40:15" "2026-12-31 23:50:15"; do
        for o in "${offsets[@]}"; do
            name=L${o/-/M}
            rig_dir "$name"
            sample "$o" >"$dir/ZOK.DFT"
            rig_run "$name" "$name" \\ZOK_DEP.EXE
        done
        rig_box "$at"
        for o in "${offsets[@]}"; do
            name=L${o/-/M}
            d=$drive/$name
            s=$(stamp_of "$d/ZOK.DFT")
            if [[ ! $s =~ ^([0-9]{4})([0-9]{2})([0-9]{2})\.([0-9]{2})([0-9]{2})([0-9]{2})$ ]]; then
                fail "$at, offset $o: no stamp in '$s'"
                continue
            fi
            stamp="${BASH_REMATCH[1]}-${BASH_REMATCH[2]}-${BASH_REMATCH[3]} ${BASH_REMATCH[4]}:${BASH_REMATCH[5]}:${BASH_REMATCH[6]}"
            read_at=$(TZ=UTC0 date -d "$stamp UTC $o hours" '+%Y-%m-%d %H:%M:%S')
            gap=$(($(TZ=UTC0 date -d "$read_at" +%s) - $(TZ=UTC0 date -d "$at" +%s)))
            [ "$gap" -ge -2 ] && [ "$gap" -le 45 ] || fail "$at, offset $o: the DOS clock read $read_at"
            l=$rig_scratch/linux/$name
            mkdir -p "$l"
            sample "$o" >"$l/ZOK.DFT"
            (cd "$l" && TZ=UTC0 LD_PRELOAD="$rig_faketime" FAKETIME="$read_at" "$linux" </dev/null >/dev/null 2>&1)
            cmp -s "$l/ZOK.DFT" "$d/ZOK.DFT" ||
                fail "$at, offset $o: DOS wrote $(head -n 1 "$d/ZOK.DFT" | tr -d '\r'), Linux $(head -n 1 "$l/ZOK.DFT" | tr -d '\r')"
            compared=$((compared + 1))
            rm -rf "$d" "$l"
        done
    done
    echo "same bytes as the Linux build: $compared stamps compared"
fi
if [ "$row_failed" = skip ]; then :; else end_row; fi

rig_end
rows_end
