#!/bin/sh
# Checks of the Windows launcher that need the host around a Wine run: a
# frozen clock (libfaketime in Wine's own processes), a symbolic link made
# on the host, a flush made to fail by strace, the Linux build's bytes for
# the same clock and file, Wine's trace of the move, and a launcher and
# PATH of the host's choosing.
#   host_checks.sh ZOK_DEP_EXE STAND_IN_EXE WINEPREFIX WINE64 TEST_DATA CHECK [LINUX_ZOK_DEP]
# TEST_DATA is the fixtures' folder, tests/data; ZOK_FAKETIME in the
# environment, libfaketime (CMake says where). Exit status 77: the check
# cannot run here.
set -eu
exe=$1 stand_in=$2 prefix=$3 wine=$4 data=$5 check=$6 linux=${7:-}
faketime_lib=${ZOK_FAKETIME:-}
here=$(dirname "$0")

WINEPREFIX=$prefix sh "$here/wine_up.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zok_host.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Eight lines, bytes of code page 850, a bare line feed and a Ctrl-Z, the
# offset of line 6 $1 hours.
sample() {
    LC_ALL=C sed "s/^PAYS FR FUSEAU 1 HEURE\r\$/PAYS FR FUSEAU $1 HEURE\r/" "$data/cp850_offset_1_bare_lf_ctrl_z.dft"
}

# The text after line 1 once rewritten: line ends CR LF, nothing past Ctrl-Z.
sample_rest() {
    printf 'C:\\ZOK\\DONNEES\\\r\nC:\\ZOK\\RESULTATS\\\r\n'
    printf 'IMPRIMANTE LPT1 \202\205\207\r\nFORMAT A4 PORTRAIT 66\r\nPAYS FR FUSEAU %s HEURE\r\n' "$1"
    printf 'LIGNE SEPT\r\nLIGNE HUIT\r\n'
}

# Runs the Windows launcher in directory $1; the rest are NAME=value
# settings for it. Prints its exit status as the host sees it. $through,
# when set, is a command the run goes through; $launcher, when set, is the
# launcher's exe to run instead of the build's.
through=
launcher=
run_windows() {
    dir=$1
    shift
    status=0
    (cd "$dir" && env -u LC_ALL LANG=C.UTF-8 WINEPREFIX="$prefix" WINEDEBUG=-all \
        ZOK_RECORD="$(windows_path "$dir/../record")" "$@" $through "$wine" \
        "${launcher:-$exe}" </dev/null >"$dir/../out" 2>"$dir/../err") || status=$?
    echo "$status"
}

# A host path as Wine's Z: drive spells it.
windows_path() {
    printf 'Z:%s' "$1" | tr / "\\\\"
}

fail() {
    echo "FAILED: $*"
    exit 1
}

expect_status() {
    [ "$1" = "$2" ] || fail "$3: status $1, expected $2"
}

case $check in
FrozenClock)
    # A month's end crossed backwards by the offset, in a non-leap year. A
    # Windows exit code reaches the host as its low 8 bits, and one whose
    # low byte is 0 as 1, so that failure still shows.
    [ -f "$faketime_lib" ] || { echo "libfaketime missing"; exit 77; }
    for row in "305419896 120" "512 1" "0 0"; do
        code=${row% *} host=${row#* }
        d=$scratch/frozen$code/work
        mkdir -p "$d"
        sample 1 >"$d/ZOK.DFT"
        cp "$stand_in" "$d/zok.EXE"
        s=$(run_windows "$d" TZ=UTC0 ZOK_STATUS="$code" LD_PRELOAD="$faketime_lib" \
            FAKETIME="2026-03-01 00:30:15" NO_FAKE_STAT=1)
        expect_status "$s" "$host" "exit code $code"
        { printf 'STATION MERIDIEN  20260228.233015\r\n'; sample_rest 1; } >"$scratch/expected"
        cmp "$scratch/expected" "$d/ZOK.DFT" || fail "ZOK.DFT differs from the expected bytes"
        grep -q '^line1=STATION MERIDIEN  20260228.233015$' "$d/../record" || fail "the program saw another line 1"
    done
    ;;
SymbolicLink)
    # The file the link names is replaced, wherever it lies; the link stays.
    d=$scratch/link/work
    mkdir -p "$d" "$scratch/link/data"
    sample 0 >"$scratch/link/data/site.dft"
    ln -s ../data/site.dft "$d/ZOK.DFT"
    cp "$stand_in" "$d/zok.EXE"
    s=$(run_windows "$d")
    expect_status "$s" 0 "through a link"
    [ -L "$d/ZOK.DFT" ] || fail "the link was replaced"
    [ "$(readlink "$d/ZOK.DFT")" = ../data/site.dft ] || fail "the link names another file"
    head -c 18 "$scratch/link/data/site.dft" | grep -q '^STATION MERIDIEN  $' || fail "label lost"
    head -n 1 "$scratch/link/data/site.dft" | grep -q '^STATION MERIDIEN  [0-9]\{8\}\.[0-9]\{6\}'"$(printf '\r')"'$' ||
        fail "line 1 not stamped"
    sample_rest 0 >"$scratch/expected"
    tail -n +2 "$scratch/link/data/site.dft" | cmp "$scratch/expected" - || fail "the rest differs"
    if ls -A "$d" "$scratch/link/data" | grep -q '^\.zok'; then fail "a temporary file was left"; fi
    ;;
FailedFlush)
    # FlushFileBuffers is fsync in the launcher's own Wine process, where
    # strace can make it fail: the old file stays, the temporary one goes.
    strace -o /dev/null true 2>/dev/null || { echo "strace cannot trace here"; exit 77; }
    for row in "EIO:erreur d'entree-sortie" "ENOSPC:disque plein"; do
        errno=${row%%:*} reason=${row#*:}
        d=$scratch/$errno/work
        mkdir -p "$d"
        sample 1 >"$d/ZOK.DFT"
        cp "$d/ZOK.DFT" "$scratch/before"
        cp "$stand_in" "$d/zok.EXE"
        through="strace -f -o /dev/null -e trace=fsync -e inject=fsync:error=$errno"
        s=$(run_windows "$d")
        through=
        expect_status "$s" 1 "flush failing with $errno"
        printf 'zok_dep: ZOK.DFT : synchronisation impossible : %s\r\n' "$reason" | cmp - "$d/../err" ||
            fail "$errno: message $(cat "$d/../err")"
        cmp "$scratch/before" "$d/ZOK.DFT" || fail "$errno: the old file changed"
        [ "$(ls -A "$d")" = "$(printf 'ZOK.DFT\nzok.EXE')" ] || fail "$errno: left $(ls -A "$d")"
    done
    ;;
SameAsLinux)
    # The same file and the same second of the clock give the same bytes
    # and the same status from both builds.
    [ -n "$linux" ] || { echo "no Linux build given (ZOK_LINUX_LAUNCHER)"; exit 77; }
    [ -f "$faketime_lib" ] || { echo "libfaketime missing"; exit 77; }
    tz='CET-1CEST,M3.5.0,M10.5.0/3'
    mkdir -p "$scratch/lin/work" "$scratch/win/work"
    printf '#!/bin/sh\nexit 7\n' >"$scratch/lin/work/zok.EXE"
    chmod +x "$scratch/lin/work/zok.EXE"
    cp "$stand_in" "$scratch/win/work/zok.EXE"
    # The Linux build cannot be frozen, being static: the Windows one is
    # frozen at the second the Linux one read, known when the run started
    # and ended in it.
    tries=0
    while :; do
        tries=$((tries + 1))
        sample -5 >"$scratch/lin/work/ZOK.DFT"
        t0=$(date +%s)
        ls=0
        (cd "$scratch/lin/work" && TZ=$tz "$linux" </dev/null >/dev/null 2>&1) || ls=$?
        t1=$(date +%s)
        [ "$t0" = "$t1" ] && break
        [ "$tries" -lt 5 ] || fail "no run of the Linux build within one second"
    done
    sample -5 >"$scratch/win/work/ZOK.DFT"
    frozen=$(TZ=$tz date -d "@$t0" '+%Y-%m-%d %H:%M:%S')
    ws=$(run_windows "$scratch/win/work" TZ="$tz" ZOK_STATUS=7 LD_PRELOAD="$faketime_lib" FAKETIME="$frozen" \
        NO_FAKE_STAT=1)
    expect_status "$ls" 7 "Linux build"
    expect_status "$ws" 7 "Windows build"
    cmp "$scratch/lin/work/ZOK.DFT" "$scratch/win/work/ZOK.DFT" || fail "the two builds wrote different bytes"
    echo "same bytes at $frozen ($tz): $(head -n 1 "$scratch/win/work/ZOK.DFT")"
    ;;
WriteThrough)
    # The temporary file is moved over ZOK.DFT first by the rename that
    # replaces a file others hold open (SetFileInformationByHandle, class
    # FileRenameInfoEx, 22), through a handle opened for write-through
    # (CreateFileW's attributes with FILE_FLAG_WRITE_THROUGH, 0x80000000)
    # and flushed after the rename. Wine 8 refuses that class, and the
    # launcher then falls back on MoveFileWithProgressW, whose last field is
    # the flags: MOVEFILE_WRITE_THROUGH 0x8 and MOVEFILE_REPLACE_EXISTING
    # 0x1. Wine's trace shows what is asked; that the name is then on disk
    # when the call returns is not shown, nor the flush after an accepted
    # rename, which Wine does not trace.
    d=$scratch/through/work
    mkdir -p "$d"
    sample 1 >"$d/ZOK.DFT"
    cp "$stand_in" "$d/zok.EXE"
    s=$(run_windows "$d" WINEDEBUG=-all,trace+file)
    expect_status "$s" 0 "run traced"
    trace=$d/../err
    tmp='\.zok[0-9]*-[0-9]*\.tmp'
    opened=$(grep -n ":trace:file:CreateFileW L\"$tmp\" .* attributes 0x[0-9a-fA-F]*$" "$trace" |
        while IFS= read -r line; do
            a=${line##* attributes 0x}
            [ $((0x$a & 0x80000000)) -eq 0 ] || printf '%s\n' "${line%%:*}"
        done | head -n 1)
    [ -n "$opened" ] || fail "the temporary file was never opened for write-through"
    renamed=$(grep -n ':trace:file:SetFileInformationByHandle [0-9a-fA-F]* 22 ' "$trace" | head -n 1)
    [ -n "$renamed" ] || fail "no rename by handle (FileRenameInfoEx) asked for"
    [ "${renamed%%:*}" -gt "$opened" ] || fail "the rename by handle came before the write-through open"
    moves=$(grep -n ':trace:file:MoveFileWithProgressW ' "$trace") || moves=
    if [ -z "$moves" ]; then
        echo "the rename by handle was accepted: no move after it"
    else
        [ "$(printf '%s\n' "$moves" | wc -l)" = 1 ] || fail "more than one move: $moves"
        [ "${moves%%:*}" -gt "${renamed%%:*}" ] || fail "the move came before the rename by handle"
        flags=$(printf '%s\n' "$moves" |
            sed -n 's/.*MoveFileWithProgressW (L"\.zok[0-9]*-[0-9]*\.tmp",L"ZOK\.DFT",[^,]*,[^,]*,\([0-9a-fA-F]*\))$/\1/p')
        [ -n "$flags" ] || fail "not the temporary file moved over ZOK.DFT: $moves"
        [ $((0x$flags & 8)) -ne 0 ] || fail "move without MOVEFILE_WRITE_THROUGH (flags $flags)"
        [ $((0x$flags & 1)) -ne 0 ] || fail "move without MOVEFILE_REPLACE_EXISTING (flags $flags)"
        echo "rename by handle refused, then move flags $flags"
    fi
    grep -q '^line1=STATION MERIDIEN  [0-9]\{8\}\.[0-9]\{6\}$' "$d/../record" || fail "the program saw no new line 1"
    ;;
NoSearchOrder)
    # The main program is the current directory's alone: with none there,
    # one beside the launcher's exe (where CreateProcessW would look first
    # for a bare name) and one on PATH are never started. Both would write
    # the record and end with 7.
    base=$scratch/search
    d=$base/work
    mkdir -p "$d" "$base/bin" "$base/onpath"
    sample 1 >"$d/ZOK.DFT"
    cp "$d/ZOK.DFT" "$scratch/before"
    cp "$exe" "$base/bin/zok_dep.exe"
    cp "$stand_in" "$base/bin/zok.EXE"
    cp "$stand_in" "$base/onpath/zok.EXE"
    onpath=$(windows_path "$base/onpath")
    # The PATH the run gets does find a zok.EXE: the system's own search,
    # through cmd, starts the one there.
    (cd "$d" && env -u LC_ALL LANG=C.UTF-8 WINEPREFIX="$prefix" WINEDEBUG=-all WINEPATH="$onpath" ZOK_STATUS=7 \
        ZOK_RECORD="$(windows_path "$d/../record")" "$wine" cmd /c zok.EXE </dev/null >/dev/null 2>&1) || :
    [ -f "$d/../record" ] || fail "the zok.EXE on PATH cannot be found by the search order"
    rm "$d/../record"
    launcher=$base/bin/zok_dep.exe
    s=$(run_windows "$d" WINEPATH="$onpath" ZOK_STATUS=7)
    launcher=
    expect_status "$s" 255 "no zok.EXE in the current directory"
    [ ! -e "$d/../record" ] || fail "a zok.EXE elsewhere ran: $(cat "$d/../record")"
    if [ -s "$d/../out" ] || [ -s "$d/../err" ]; then fail "something was said: $(cat "$d/../out" "$d/../err")"; fi
    ! cmp -s "$scratch/before" "$d/ZOK.DFT" || fail "ZOK.DFT was not rewritten"
    [ "$(ls -A "$d")" = ZOK.DFT ] || fail "left $(ls -A "$d")"
    ;;
*)
    fail "no check $check"
    ;;
esac
echo "passed: $check"
