#!/bin/bash
# The stage runner's own test: tests/stages.sh sourced, and its stages run
# on tools of this script's own that answer as real ones would. A stage
# that checked nothing fails; so does the dos stage when dos_cases fails,
# its output going through a pipe, and when it ran no DOS row. Each such
# run has a twin that must pass, so that a failure is the one looked for.
# Exit status: 0 when every run ended as it must.
fakes=$(mktemp -d)
trap 'rm -rf "$fakes"' EXIT
export BUILD=$fakes/build
# shellcheck source=tests/stages.sh
source "$(dirname "$0")/stages.sh"
mkdir -p "$BUILD/stages" "$BUILD-dos" "$BUILD/tests/e2e/dos"

# --- The tools, as the stages call them.
cmake() { :; }
clang-tidy() { :; }
cppcheck() { :; }
g++() {
    local out=
    while [ $# -gt 0 ]; do
        [ "$1" = -o ] && out=$2
        shift
    done
    : >"$out"
}
# One instruction a file, an x87 one in the probe made to have some.
objdump() {
    local file
    for file; do :; done
    case $file in
        *x87_probe.o) printf '   0:\td9 07\tflds   (%%bx)\n' ;;
        *) printf '   0:\t90\tnop\n' ;;
    esac
}
bash() {
    if [ "${1:-}" = tests/e2e/dos/zip_check.sh ] || [ "${1:-}" = tests/demo_check.sh ]; then
        echo "4 passed, 0 failed"
    else
        command bash "$@"
    fi
}
# A JUnit report of $fake_tests tests, all passed.
ctest() {
    local junit=
    while [ $# -gt 0 ]; do
        [ "$1" = --output-junit ] && junit=$2
        shift
    done
    printf '<testsuite name="fake" tests="%s" failures="0" skipped="0">\n</testsuite>\n' "$fake_tests" >"$junit"
}
# A DOS program of the dos stage, and the files of src/ the two builds
# compile, one of them the DOS build's alone.
: >"$BUILD-dos/zok_dep.elf"
printf '  "file": "%s",\n' "$root/src/core/dft_file.cpp" >"$BUILD/compile_commands.json"
printf '  "file": "%s",\n' "$root/src/core/dft_file.cpp" "$root/src/platform/dos.cpp" >"$BUILD-dos/compile_commands.json"
# dos_cases: 5 shared cases and $FAKE_DOS_ROWS DOS rows in its report, then
# the status $FAKE_DOS_STATUS.
cat >"$BUILD/tests/e2e/dos/dos_cases" <<'CASES'
#!/bin/bash
for a; do
    case $a in --gtest_output=xml:*) report=${a#--gtest_output=xml:} ;; esac
done
printf '<testsuites>\n<testsuite name="Cases/Shared" tests="5" failures="0" skipped="0">\n</testsuite>\n' >"$report"
printf '<testsuite name="DosOnly" tests="%s" failures="0" skipped="0">\n</testsuite>\n</testsuites>\n' \
    "$FAKE_DOS_ROWS" >>"$report"
echo "dos_cases: ran, and ends with $FAKE_DOS_STATUS"
exit "$FAKE_DOS_STATUS"
CASES
chmod +x "$BUILD/tests/e2e/dos/dos_cases"

# --- The runs.
wrong=0
# must STAGE passed|failed WHAT: runs the stage, in this shell as the runner
# does, and says whether it ended as it must.
must() {
    local stage=$1 want=$2 what=$3 got=failed
    "stage_$stage" >"$fakes/log" 2>&1 3>/dev/null && got=passed
    if [ "$got" = "$want" ]; then
        echo "ok: $what: the $stage stage $got"
    else
        echo "WRONG: $what: the $stage stage $got, where it must have $want; its output:"
        sed 's/^/  /' "$fakes/log"
        wrong=$((wrong + 1))
    fi
}
export FAKE_DOS_ROWS FAKE_DOS_STATUS
fake_tests=3
must unit passed "three tests passed"
fake_tests=0
must unit failed "no test run"
FAKE_DOS_ROWS=3 FAKE_DOS_STATUS=0
must dos passed "dos_cases passed, with its rows"
FAKE_DOS_ROWS=3 FAKE_DOS_STATUS=1
must dos failed "dos_cases failed, its output through a pipe"
FAKE_DOS_ROWS=0 FAKE_DOS_STATUS=0
must dos failed "dos_cases passed, with no DOS row"
# The runner itself: a stage's steps on the screen as it goes, its own
# output in its log, and its verdict.
stage_probe() {
    step "probing"
    echo "the probe's own output"
    count="1 probe"
}
run_stage probe no >"$fakes/screen" 2>&1
if grep -q '^    probe, *[0-9]* s: probing$' "$fakes/screen" && ! grep -q 's: probing' "$BUILD/stages/probe.log" &&
    grep -q "the probe's own output" "$BUILD/stages/probe.log" && ! grep -q "own output" "$fakes/screen" &&
    [ "${results[probe]}" = passed ] && [ "${counts[probe]}" = "1 probe" ]; then
    echo "ok: the runner shows a stage's steps and keeps its output in its log"
else
    echo "WRONG: the runner's screen and the stage's log:"
    sed 's/^/  screen: /' "$fakes/screen"
    sed 's/^/  log: /' "$BUILD/stages/probe.log"
    wrong=$((wrong + 1))
fi
[ "$wrong" -eq 0 ] && echo "passed: 6 runs of the stages and their runner"
exit "$wrong"
