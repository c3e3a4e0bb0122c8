#!/bin/bash
# The stages of `make test`, in a fixed order, one after the other whatever
# make's -j: each writes its output to $BUILD/stages/<stage>.log, which is
# shown only when the stage fails, and gives a count of what it checked.
# At the end, one line per stage and the verdict.
#
#   stages.sh all                 every stage
#   stages.sh [--verbose] STAGE   one stage (output on the screen with --verbose)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
CMAKE_FLAGS=${CMAKE_FLAGS:-}
all_stages=(lint unit dynamic sanitize fuzz package windows)

# What a stage checked, for the table: set by each stage.
count=""

# Configures a build directory the first time only, so that a user's own
# settings in it stay.
configure() {
    local dir=$1
    shift
    [ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" "$@" $CMAKE_FLAGS
}

# The default build, as the Makefile configures it.
configure_default() {
    make --no-print-directory BUILD="$BUILD" "$BUILD/CMakeCache.txt"
}

# "N tests" from ctest's summary line.
ctest_count() {
    local log=$1
    local n
    n=$(sed -n 's/.*tests passed, [0-9]* tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
    count="${n:-0} tests"
    # A build that lost its tests would pass with none.
    [ "${n:-0}" -gt 0 ]
}

stage_lint() {
    configure_default || return 1
    # The launcher's own sources, each once, with the flags the build uses.
    local sources=(src/ZOK_DEP.cpp src/dft_file.cpp src/letter_case.cpp src/reasons.cpp src/text_mode.cpp
                   src/utc_stamp.cpp src/platform_posix.cpp)
    clang-tidy --quiet -p "$BUILD" "${sources[@]}" || return 1
    cppcheck --project="$BUILD/compile_commands.json" --file-filter="src/*" \
        --enable=warning,performance,portability --error-exitcode=1 --quiet || return 1
    count="${#sources[@]} files"
}

stage_unit() {
    configure_default || return 1
    cmake --build "$BUILD" -j "$JOBS" || return 1
    (cd "$BUILD" && ctest --output-on-failure -j "$JOBS" -LE package) | tee "$BUILD/stages/unit.ctest" || return 1
    ctest_count "$BUILD/stages/unit.ctest" || return 1
    if [ -f "$BUILD/tests/fault_table.txt" ]; then
        count="$count, $(tail -1 "$BUILD/tests/fault_table.txt" | cut -d, -f1) in $BUILD/tests/fault_table.txt"
    fi
}

stage_dynamic() {
    local dir=$BUILD-dynamic
    configure "$dir" -DBUILD_TESTING=ON -DZOK_STATIC=OFF || return 1
    cmake --build "$dir" -j "$JOBS" || return 1
    (cd "$dir" && ctest --output-on-failure -j "$JOBS") | tee "$BUILD/stages/dynamic.ctest" || return 1
    ctest_count "$BUILD/stages/dynamic.ctest"
}

stage_sanitize() {
    local dir=$BUILD-asan
    configure "$dir" -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=Debug -DZOK_SANITIZE=ON || return 1
    cmake --build "$dir" -j "$JOBS" || return 1
    (cd "$dir" && ctest --output-on-failure -j "$JOBS") | tee "$BUILD/stages/sanitize.ctest" || return 1
    ctest_count "$BUILD/stages/sanitize.ctest"
}

stage_fuzz() {
    local dir=$BUILD-fuzz
    configure "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZOK_FUZZ=ON || return 1
    cmake --build "$dir" -j "$JOBS" --target fuzz_dft || return 1
    # New inputs go to the build directory; the seeds in git are only read.
    mkdir -p "$dir/corpus"
    "$dir/tests/fuzz_dft" -max_total_time="$FUZZ_SECONDS" -timeout=10 -print_final_stats=1 \
        "$dir/corpus" "$root/tests/corpus" 2>&1 | tee "$BUILD/stages/fuzz.out" || return 1
    count="$(sed -n 's/^stat::number_of_executed_units: *//p' "$BUILD/stages/fuzz.out") inputs"
}

stage_package() {
    configure_default || return 1
    cmake --build "$BUILD" -j "$JOBS" || return 1
    (cd "$BUILD" && ctest -V -L package) | tee "$BUILD/stages/package.ctest" || return 1
    if grep -q 'lintian: ' "$BUILD/stages/package.ctest"; then
        count="1 package, $(grep -c 'lintian: [EWIPXO]: ' "$BUILD/stages/package.ctest" || true) lintian tags"
    else
        count="1 package, lintian not installed"
    fi
}

stage_windows() {
    if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then
        echo "mingw-w64 or Wine missing: .ci/run installs them"
        return 1
    fi
    local dir=$BUILD-windows
    configure "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" || return 1
    # `make windows` configures the same directory without its tests.
    cmake "$dir" -DBUILD_TESTING=ON >/dev/null || return 1
    # The Linux build of the unit stage, when there is one, for the Windows
    # build to be compared with; told again at every run, as it may come later.
    local linux=$BUILD/zok_dep
    [ "${linux#/}" != "$linux" ] || linux=$root/$linux
    if [ -x "$linux" ]; then
        cmake "$dir" -DZOK_LINUX_LAUNCHER="$linux" >/dev/null || return 1
    fi
    cmake --build "$dir" -j "$JOBS" || return 1
    sh tests/windows/imports.sh "$dir/zok_dep.exe" | tee "$BUILD/stages/windows.imports" || return 1
    # The Windows layer gets the lint stage's checks, with the cross
    # compiler's C++ library and system headers; clang's own builtin headers
    # stand in for GCC's.
    local inc tidy_args=(--extra-arg=--target=x86_64-w64-windows-gnu)
    for inc in $(x86_64-w64-mingw32-g++-posix -xc++ -E -v - </dev/null 2>&1 |
                 sed -n 's/^ \(.*\/include\/c++.*\|.*mingw32\/include\)$/\1/p'); do
        tidy_args+=("--extra-arg=-isystem$inc")
    done
    clang-tidy --quiet -p "$dir" "${tidy_args[@]}" src/platform_win32.cpp || return 1
    cppcheck --project="$dir/compile_commands.json" --file-filter=src/platform_win32.cpp \
        --enable=warning,performance,portability --error-exitcode=1 --quiet || return 1
    (cd "$dir" && ctest --output-on-failure -j "$JOBS") | tee "$BUILD/stages/windows.ctest"
    local status=$?
    # The prefix's server and Wine's services, which would linger for minutes.
    local prefix=$dir/wineprefix
    [ "${prefix#/}" != "$prefix" ] || prefix=$root/$prefix
    WINEPREFIX=$prefix wineserver -k 2>/dev/null
    [ "$status" -eq 0 ] || return 1
    local passed skipped
    passed=$(grep -c ' Passed ' "$BUILD/stages/windows.ctest")
    skipped=$(grep -c '\*\*\*Skipped' "$BUILD/stages/windows.ctest")
    count="$passed tests passed under Wine, $skipped skipped, $(wc -l <"$BUILD/stages/windows.imports") system DLLs"
    [ "$passed" -gt 0 ]
}

run_stage() {
    local name=$1 verbose=$2
    local log="$BUILD/stages/$name.log"
    local start end status
    count=""
    start=$(date +%s)
    if [ "$verbose" = yes ]; then
        # Not a pipe: the stage must run in this shell to give its count.
        "stage_$name" > >(tee "$log") 2>&1
        status=$?
        wait $! 2>/dev/null
    else
        "stage_$name" >"$log" 2>&1
        status=$?
    fi
    end=$(date +%s)
    times[$name]=$((end - start))
    counts[$name]=$count
    if [ "$status" -eq 0 ]; then
        results[$name]=passed
    else
        results[$name]=FAILED
        if [ "$verbose" != yes ]; then
            echo "=== $name failed; its output ($log):"
            cat "$log"
            echo "=== end of $name"
        fi
    fi
}

declare -A results times counts
verbose=no
if [ "${1:-}" = --verbose ]; then
    verbose=yes
    shift
fi
case ${1:-all} in
    all) stages=("${all_stages[@]}") ;;
    *) stages=("$@") ;;
esac
mkdir -p "$BUILD/stages"

for s in "${stages[@]}"; do
    [ "$verbose" = yes ] || echo "--- $s"
    run_stage "$s" "$verbose"
done

passed=0
failed=0
echo
printf '%-10s %-8s %8s  %s\n' stage result time "checked"
for s in "${stages[@]}"; do
    printf '%-10s %-8s %6s s  %s\n' "$s" "${results[$s]}" "${times[$s]}" "${counts[$s]}"
    if [ "${results[$s]}" = passed ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
