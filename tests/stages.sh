#!/bin/bash
# The stages of `make test`, in a fixed order, one after the other whatever
# make's -j: each writes its output to $BUILD/stages/<stage>.log, which is
# shown only when the stage fails, and gives a count of what it checked.
# At the end, one line per stage and the verdict.
#
#   stages.sh all                 every stage
#   stages.sh [--verbose] STAGE   one stage (output on the screen with --verbose)
#   stages.sh --list              the names of the stages, in their order
#   stages.sh --packages          the Debian packages they need, one a line
#   stages.sh --packages build    those that building and running the launcher need
#   stages.sh --freedos-floppy FILE
#                                 the freedos stage's boot floppy, unpacked to FILE
#
# A stage whose tools are missing is skipped, and says which Debian packages
# bring them; under CI (CI=true) a missing tool fails the stage instead. The
# same goes for a file no package brings (the freedos stage's boot floppy),
# with how to get it.
# ZOK_ABSENT_TOOLS="wine cppcheck" has the named commands (or packages) taken
# as missing, to see that path.
#
# A new stage NAME is three things here: a function stage_NAME that runs it
# (its output is the log; it sets `count`, and fails by returning non-zero),
# a function needs_NAME that states its tools with `need` (leave it out if
# the stage needs only the compiler and CMake), and NAME in all_stages.
# The Makefile gives it a target `make NAME` from all_stages.
set -uo pipefail
cd "$(dirname "$0")/.."
# The physical path, as CMake writes it in the compile commands.
root=$(pwd -P)

all_stages=(lint unit dynamic sanitize fuzz package windows dos freedos)
if [ "${1:-}" = --list ]; then
    echo "${all_stages[@]}"
    exit 0
fi

# What building and running the launcher needs (--packages build), and the
# Debian packages every stage builds on, beyond those the stages' `need`
# lines name below: together the one list of what to install (--packages).
# strace and acl serve the unit stage's fault and access-list tests, which
# say so and skip without them outside CI; lintian judges the package when
# it is there.
build_packages=(cmake make g++)
base_packages=("${build_packages[@]}" libgtest-dev strace gzip acl lintian)

BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
CMAKE_FLAGS=${CMAKE_FLAGS:-}
ZOK_ABSENT_TOOLS=${ZOK_ABSENT_TOOLS:-}

# What a stage checked, for the table: set by each stage.
count=""
# The stage running, and when it began, for step.
current_stage=""
stage_start=0
verbose=no

# step WHAT...: what the stage does now, in its log and, where the stage's
# output goes only to its log, on the screen too (descriptor 3), with the
# seconds the stage has taken so far: a long stage shows where it is.
step() {
    echo "--- $*"
    if [ "$verbose" != yes ]; then
        printf '    %s, %3d s: %s\n' "$current_stage" $(($(date +%s) - stage_start)) "$*" >&3
    fi
}
# What ctest_count found of the last ctest run.
ctest_passed=0
ctest_skipped=0

# --- The tools of each stage.
# need PACKAGE TOOL...: the stage needs each TOOL, a command name or an
# absolute path, which the Debian package PACKAGE brings. What is missing
# goes to missing_tools and missing_packages.
# need_file PATH HOW: the stage needs the file PATH, which no package
# brings; HOW, which says how to get it, goes to missing_files without it.
missing_tools=()
missing_packages=()
missing_files=()
every_package=("${base_packages[@]}")
need() {
    local package=$1 tool found
    shift
    case " ${every_package[*]} " in
        *" $package "*) ;;
        *) every_package+=("$package") ;;
    esac
    for tool in "$@"; do
        if [[ $tool == /* ]]; then
            [ -e "$tool" ] && found=yes || found=no
        else
            command -v "$tool" >/dev/null 2>&1 && found=yes || found=no
        fi
        case " $ZOK_ABSENT_TOOLS " in
            *" ${tool##*/} "* | *" $package "*) found=no ;;
        esac
        if [ "$found" = no ]; then
            missing_tools+=("${tool##*/}")
            case " ${missing_packages[*]} " in
                *" $package "*) ;;
                *) missing_packages+=("$package") ;;
            esac
        fi
    done
}

need_file() {
    [ -e "$1" ] || missing_files+=("$2")
}

needs_lint() {
    need clang-tidy clang-tidy
    need cppcheck cppcheck
}

needs_fuzz() {
    need clang clang clang++
    # libFuzzer's runtime, beside clang's own.
    local resources
    resources=$(clang++ -print-resource-dir 2>/dev/null) || resources=/nonexistent
    need libclang-rt-14-dev "$resources/lib/linux/libclang_rt.fuzzer-$(uname -m).a"
}

needs_dynamic() {
    # The 32-bit C++ library the 32-bit launchers are linked with; the
    # package brings glibc's 32-bit one along.
    need g++-multilib "/usr/lib/gcc/x86_64-linux-gnu/$(g++ -dumpversion 2>/dev/null)/32/libstdc++.so"
}

needs_package() {
    # The package is made from the dynamic build, and its dependencies read
    # from the libraries the launcher is linked with.
    needs_dynamic
    need dpkg-dev dpkg-shlibdeps
    need dpkg dpkg-deb
    need groff-base groff
    need binutils readelf
    # lintian is optional: without it the package is built but not judged.
    # Two clones built as a packager builds, the Windows and DOS programs
    # and zips too, compared.
    need git git
    need g++-mingw-w64-x86-64-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix
    need binutils-mingw-w64-x86-64 x86_64-w64-mingw32-windres
    need libc6-dev-i386 /usr/include/x86_64-linux-gnu/gnu/stubs-32.h
    need zip zip
}

needs_windows() {
    need g++-mingw-w64-x86-64-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix
    # The resource compiler, and what reads the program's headers and
    # resources back.
    need binutils-mingw-w64-x86-64 x86_64-w64-mingw32-windres x86_64-w64-mingw32-objdump
    need wine wine wineserver
    # Wine's 64-bit loader, which the toolchain file looks for there first.
    if [ -x /usr/lib/wine/wine64 ]; then need wine64 /usr/lib/wine/wine64; else need wine64 wine64; fi
    # The zip, and its check.
    need zip zip
    need unzip unzip
    # Wine keeps a console's screen buffer, which the console check reads
    # back, only where it has a display; xvfb-run hands the display's key
    # over with xauth, which xvfb only recommends.
    need xvfb xvfb-run
    need xauth xauth
}

needs_dos() {
    need dosbox dosbox
    need clang-tidy clang-tidy
    need cppcheck cppcheck
    # g++ -m16 builds on the compiler's default multilib, with its 64-bit
    # C++ headers: of the 32-bit headers it reads only glibc's stubs-32.h.
    need libc6-dev-i386 /usr/include/x86_64-linux-gnu/gnu/stubs-32.h
    # The 32-bit C++ headers, which clang-tidy reads the DOS layer with.
    need g++-multilib "/usr/include/x86_64-linux-gnu/c++/$(g++ -dumpversion 2>/dev/null)/32/bits/c++config.h"
    # libfaketime comes with the command; the build says where the library is.
    need faketime faketime
    need mtools mformat mcopy mattrib mdir mmd
    need util-linux setpriv
    need zip zip
    need unzip unzip
    need binutils objdump
}

# The FreeDOS boot floppy the freedos stage boots, gzipped or not: the
# user's own in ZOK_FREEDOS_IMAGE, else the shared one, whose image (once
# unpacked) must have this sha256.
freedos_shared_image=$root/../shared/freedos/FREEDOS.IMG.gz
freedos_shared_sha256=2546c15c6cba5814f7a318b1ef4e24158504d73dd24ba6eb6133ffe87686a056
freedos_image() {
    echo "${ZOK_FREEDOS_IMAGE:-$freedos_shared_image}"
}

# The boot floppy unpacked to $1, its sha256 checked when it is the shared
# one; what went wrong on standard output.
unpack_freedos() {
    local source image=$1
    source=$(freedos_image)
    mkdir -p "$(dirname "$image")"
    if gzip -t "$source" 2>/dev/null; then
        gunzip -c "$source" >"$image" || return 1
    else
        cp "$source" "$image" || return 1
    fi
    if [ "$source" = "$freedos_shared_image" ]; then
        local sum
        sum=$(sha256sum "$image" | cut -d' ' -f1)
        if [ "$sum" != "$freedos_shared_sha256" ]; then
            echo "$source unpacks to an image whose sha256 is $sum, not $freedos_shared_sha256"
            return 1
        fi
        echo "$image: sha256 $sum, the shared floppy's"
    fi
}

needs_freedos() {
    need qemu-system-x86 qemu-system-i386
    need mtools mformat mcopy mattrib mdir mmd mshowfat
    need dosfstools fsck.vfat
    need coreutils timeout sha256sum
    need gzip gzip gunzip
    # The DOS build, as the dos stage makes it (needs_dos says why).
    need libc6-dev-i386 /usr/include/x86_64-linux-gnu/gnu/stubs-32.h
    need binutils objcopy
    need_file "$(freedos_image)" "no FreeDOS boot floppy at $(freedos_image): ../shared/freedos/FREEDOS.IMG.gz beside the checkout, or ZOK_FREEDOS_IMAGE=PATH for one of your own (gzipped or not)"
}

# Which tools stage $1 lacks, into missing_tools and missing_packages, and
# which files, into missing_files.
check_tools() {
    missing_tools=()
    missing_packages=()
    missing_files=()
    if declare -F "needs_$1" >/dev/null; then
        "needs_$1"
    fi
}

# The freedos stage's boot floppy unpacked to FILE, for the benchmark's
# FreeDOS figure: what is missing, or went wrong, on standard output, and a
# status of 1.
if [ "${1:-}" = --freedos-floppy ]; then
    check_tools freedos
    if [ ${#missing_files[@]} -gt 0 ]; then
        echo "${missing_files[*]}"
        exit 1
    fi
    unpack_freedos "$2" >/dev/null
    exit
fi

# Every package the stages need, one a line: what .ci/run and the README
# install.
if [ "${1:-}" = --packages ] && [ "${2:-}" = build ]; then
    printf '%s\n' "${build_packages[@]}"
    exit 0
fi
if [ "${1:-}" = --packages ]; then
    for s in "${all_stages[@]}"; do
        check_tools "$s"
    done
    printf '%s\n' "${every_package[@]}"
    exit 0
fi

# --- Builds.
# configure DIR PRESET: configures a build directory with its preset
# (CMakePresets.json) the first time only, so that a user's own settings in
# it stay.
configure() {
    local dir=$1 preset=$2
    [ -f "$dir/CMakeCache.txt" ] || cmake --preset "$preset" -B "$dir" $CMAKE_FLAGS
}

# The default build, as the Makefile configures it.
configure_default() {
    configure "$BUILD" default
}

# The compile commands of a configured build, as of the CMakeLists.txt of
# now: they are written only when CMake runs, and it may not have run since a
# source was added.
refresh_commands() {
    cmake "$1" >/dev/null
}

# The files under src/ a build compiles, each once, relative to the top, from
# the build's compile commands.
src_files() {
    local commands=$1/compile_commands.json
    [ -f "$commands" ] || return 0
    sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$commands" |
        while IFS= read -r f; do
            case $f in "$root"/src/*) echo "${f#"$root"/}" ;; esac
        done | sort -u
}

# Where ctest writes its JUnit report of stage $1's run, as an absolute
# path: ctest runs in the build directory.
junit_of() {
    echo "$(cd "$BUILD/stages" && pwd -P)/$1.xml"
}

# run_ctest STAGE DIR [CTEST ARGUMENTS...]: ctest in build directory DIR,
# its output in $BUILD/stages/STAGE.ctest and on standard output, its JUnit
# report at $(junit_of STAGE); the status is ctest's.
run_ctest() {
    local stage=$1 dir=$2 junit
    shift 2
    junit=$(junit_of "$stage")
    rm -f "$junit"
    (cd "$dir" && ctest "$@" --output-junit "$junit") | tee "$BUILD/stages/$stage.ctest"
}

# Attribute $2 of the testsuite element of JUnit report $1, which CTest
# writes one attribute a line.
junit_attribute() {
    tr '\n\t' '  ' <"$1" | grep -o '<testsuite [^>]*>' | head -1 | sed -n "s/.* $2=\"\([0-9]*\)\".*/\1/p"
}

# The sum of attribute $3 over the suites of GoogleTest's XML report $1
# whose name begins with $2.
gtest_sum() {
    tr '\n\t' '  ' <"$1" | grep -o '<testsuite [^>]*>' | grep " name=\"$2" |
        sed -n "s/.* $3=\"\([0-9]*\)\".*/\1/p" | awk '{ n += $1 } END { print n + 0 }'
}

# "N tests" from what CTest reports in JUnit report $1: the tests it ran,
# those it skipped said apart. Sets ctest_passed and ctest_skipped too.
ctest_count() {
    local junit=$1 tests failures
    ctest_passed=0
    ctest_skipped=0
    if [ ! -s "$junit" ]; then
        echo "ctest wrote no JUnit report at $junit"
        count="no report"
        return 1
    fi
    tests=$(junit_attribute "$junit" tests)
    failures=$(junit_attribute "$junit" failures)
    ctest_skipped=$(junit_attribute "$junit" skipped)
    ctest_skipped=${ctest_skipped:-0}
    ctest_passed=$((${tests:-0} - ${failures:-0} - ctest_skipped))
    count="${tests:-0} tests"
    [ "$ctest_skipped" -eq 0 ] || count="$count, $ctest_skipped skipped"
    [ "${failures:-0}" -eq 0 ] || count="$count, $failures failed"
    # A build that lost its tests would pass with none.
    [ "${failures:-0}" -eq 0 ] && [ "$ctest_passed" -gt 0 ]
}

# Whether boolean cache variable $2 of build directory $1 is on.
cache_on() {
    grep -qiE "^$2:BOOL=(ON|1|TRUE|YES|Y)\$" "$1/CMakeCache.txt"
}

# The symbols archive $1 needs from outside itself, demangled, one a line.
outside_calls() {
    comm -23 <(nm -u --format=posix "$1" | awk 'NF >= 2 { print $1 }' | sort -u) \
             <(nm --defined-only --format=posix "$1" | awk 'NF >= 2 { print $1 }' | sort -u) | c++filt
}

# --- The stages.
stage_lint() {
    configure_default || return 1
    refresh_commands "$BUILD" || return 1
    # The launcher's own sources, each once, with the flags the build uses.
    local sources
    mapfile -t sources < <(src_files "$BUILD")
    if [ ${#sources[@]} -eq 0 ]; then
        echo "no file of src/ in $BUILD/compile_commands.json"
        return 1
    fi
    echo "lint: ${sources[*]}"
    step "clang-tidy and cppcheck on ${#sources[@]} files"
    clang-tidy --quiet -p "$BUILD" "${sources[@]}" || return 1
    cppcheck --project="$BUILD/compile_commands.json" "${sources[@]/#/--file-filter=}" \
        --enable=warning,performance,portability --error-exitcode=1 --quiet || return 1
    # The pure code calls nothing of the system: its library needs from
    # outside only what tests/unit/core_calls.txt allows.
    step "what the pure code calls"
    cmake --build "$BUILD" -j "$JOBS" --target zok_core || return 1
    local calls unexpected
    calls=$(outside_calls "$BUILD/libzok_core.a") || return 1
    if [ -z "$calls" ]; then
        echo "nm lists no call out of $BUILD/libzok_core.a: the check would pass on anything"
        return 1
    fi
    unexpected=$(grep -vEf <(grep -v '^#' tests/unit/core_calls.txt) <<<"$calls")
    if [ -n "$unexpected" ]; then
        echo "the pure code calls what tests/unit/core_calls.txt does not allow:"
        echo "$unexpected"
        return 1
    fi
    echo "the pure code calls $(wc -l <<<"$calls") symbols outside itself, each allowed"
    count="${#sources[@]} files, $(wc -l <<<"$calls") calls out of the core, each allowed"
}

stage_unit() {
    # What a newcomer's first command shows: the run, the build quiet.
    step "make demo, as a newcomer runs it"
    bash tests/demo_check.sh "$BUILD" || return 1
    configure_default || return 1
    step "building $BUILD/"
    cmake --build "$BUILD" -j "$JOBS" || return 1
    step "the tests"
    run_ctest unit "$BUILD" --output-on-failure -j "$JOBS" -LE package || return 1
    ctest_count "$(junit_of unit)" || return 1
    # The tables the tests write of their rows, in the folder
    # tests/CMakeLists.txt gives them.
    local tables=$BUILD/tables
    if [ -f "$tables/replace_table.txt" ]; then
        count="$count, $(tail -1 "$tables/replace_table.txt") on the fake platform"
    fi
    if [ -f "$tables/fault_table.txt" ]; then
        count="$count, $(grep -m1 '^[0-9]* rows, ' "$tables/fault_table.txt" | cut -d, -f1) in $tables/fault_table.txt"
    fi
}

stage_dynamic() {
    local dir=$BUILD-dynamic
    configure "$dir" dynamic || return 1
    # A directory configured before the preset built 32-bit launchers would
    # pass without them.
    if ! cache_on "$dir" ZOK_I386; then
        echo "$dir builds no 32-bit launcher: cmake $dir -DZOK_I386=ON, or remove $dir"
        return 1
    fi
    step "building $dir/, the 32-bit launchers with it"
    cmake --build "$dir" -j "$JOBS" || return 1
    # The package check is the package stage's, on this same build.
    step "the tests"
    run_ctest dynamic "$dir" --output-on-failure -j "$JOBS" -LE package || return 1
    ctest_count "$(junit_of dynamic)"
}

stage_sanitize() {
    local dir=$BUILD-asan
    configure "$dir" asan || return 1
    step "building $dir/"
    cmake --build "$dir" -j "$JOBS" || return 1
    step "the tests, under the sanitizers"
    run_ctest sanitize "$dir" --output-on-failure -j "$JOBS" || return 1
    ctest_count "$(junit_of sanitize)"
}

stage_fuzz() {
    local dir=$BUILD-fuzz
    configure "$dir" fuzz || return 1
    step "building $dir/"
    cmake --build "$dir" -j "$JOBS" --target fuzz_dft || return 1
    # New inputs go to the build directory; the seeds in git are only read.
    mkdir -p "$dir/corpus"
    step "libFuzzer on the DFT transformation for $FUZZ_SECONDS s (FUZZ_SECONDS=)"
    "$dir/tests/fuzz/fuzz_dft" -max_total_time="$FUZZ_SECONDS" -timeout=10 -print_final_stats=1 \
        "$dir/corpus" "$root/tests/fuzz/corpus" 2>&1 | tee "$BUILD/stages/fuzz.out" || return 1
    count="$(sed -n 's/^stat::number_of_executed_units: *//p' "$BUILD/stages/fuzz.out") inputs"
}

stage_package() {
    # Debian ships no statically linked program: the package is the dynamic
    # build's, in the dynamic stage's directory.
    local dir=$BUILD-dynamic
    configure "$dir" dynamic || return 1
    # A directory configured before the preset checked the package, or
    # linked statically since, would give no package check or the wrong one.
    if ! cache_on "$dir" ZOK_PACKAGE_CHECK || cache_on "$dir" ZOK_STATIC; then
        echo "$dir does not check a dynamically linked package: cmake $dir -DZOK_PACKAGE_CHECK=ON -DZOK_STATIC=OFF," \
             "or remove $dir"
        return 1
    fi
    step "building $dir/"
    cmake --build "$dir" -j "$JOBS" || return 1
    step "the install tree and the package, judged by lintian"
    run_ctest package "$dir" -V -L package || return 1
    ctest_count "$(junit_of package)" || return 1
    local deb
    deb=$(sed -n 's/^.*package_test: the package: //p' "$BUILD/stages/package.ctest" | tail -n 1)
    if grep -q 'lintian: ' "$BUILD/stages/package.ctest"; then
        count="1 package, $(grep -c 'lintian: [EWIPX]: ' "$BUILD/stages/package.ctest" || true) lintian tags"
        count="$count, $(grep -c 'lintian: O: ' "$BUILD/stages/package.ctest" || true) overridden"
    else
        count="1 package, lintian not installed"
    fi
    # What a packager rebuilds: two clones of the last commit, built and
    # compared, in a folder of this build's.
    step "the last commit cloned twice, built as a packager builds, compared"
    bash tests/package/reproducible.sh "$root" "$BUILD/reproducible" | tee "$BUILD/stages/package.reproducible" ||
        return 1
    local same
    same=$(grep -c '^ok Same ' "$BUILD/stages/package.reproducible")
    count="$count, $same files the same from two clones; the package: ${deb#"$root"/}"
    echo "the package: ${deb#"$root"/}"
    # Left in the build's folder, where the README says it is.
    if [ ! -f "$deb" ] || [ "${deb%/*}" != "$(cd "$dir" && pwd -P)" ]; then
        echo "no package left in $dir: '$deb'"
        return 1
    fi
    [ "$same" -gt 0 ]
}

stage_windows() {
    local dir=$BUILD-windows
    configure "$dir" windows || return 1
    # `make windows` configures the same directory without its tests where
    # Wine was missing.
    cmake "$dir" -DBUILD_TESTING=ON >/dev/null || return 1
    # The Linux build of the unit stage, when there is one, for the Windows
    # build to be compared with; told again at every run, as it may come later.
    local linux=$BUILD/zok_dep
    [ "${linux#/}" != "$linux" ] || linux=$root/$linux
    if [ -x "$linux" ]; then
        cmake "$dir" -DZOK_LINUX_LAUNCHER="$linux" >/dev/null || return 1
    fi
    step "building $dir/, the tests' discovery under Wine with it"
    cmake --build "$dir" -j "$JOBS" || return 1
    step "the program's imports, headers and resources, and the zip"

    sh tests/e2e/windows/imports.sh "$dir/zok_dep.exe" | tee "$BUILD/stages/windows.imports" || return 1
    bash tests/e2e/windows/pe_check.sh "$dir" | tee "$BUILD/stages/windows.pe" || return 1
    bash tests/e2e/windows/zip_check.sh "$dir" | tee "$BUILD/stages/windows.zip" || return 1
    # The Windows layer gets the lint stage's checks: the files of src/ that
    # only the Windows build compiles (the lint stage has the others), with
    # the cross compiler's C++ library and system headers; clang's own
    # builtin headers stand in for GCC's.
    configure_default >/dev/null || return 1
    refresh_commands "$BUILD" || return 1
    local sources
    mapfile -t sources < <(comm -13 <(src_files "$BUILD") <(src_files "$dir"))
    if [ ${#sources[@]} -eq 0 ]; then
        echo "no file of src/ in $dir/compile_commands.json that $BUILD/compile_commands.json lacks"
        return 1
    fi
    echo "lint: ${sources[*]}"
    step "clang-tidy and cppcheck on the Windows layer"
    local inc tidy_args=(--extra-arg=--target=x86_64-w64-windows-gnu)
    for inc in $(x86_64-w64-mingw32-g++-posix -xc++ -E -v - </dev/null 2>&1 |
                 sed -n 's/^ \(.*\/include\/c++.*\|.*mingw32\/include\)$/\1/p'); do
        tidy_args+=("--extra-arg=-isystem$inc")
    done
    clang-tidy --quiet -p "$dir" "${tidy_args[@]}" "${sources[@]}" || return 1
    cppcheck --project="$dir/compile_commands.json" "${sources[@]/#/--file-filter=}" \
        --enable=warning,performance,portability --error-exitcode=1 --quiet || return 1
    step "the tests under Wine"
    run_ctest windows "$dir" --output-on-failure -j "$JOBS"
    local status=$?
    # The prefix's server and Wine's services, which would linger for minutes.
    local prefix=$dir/wineprefix
    [ "${prefix#/}" != "$prefix" ] || prefix=$root/$prefix
    WINEPREFIX=$prefix wineserver -k 2>/dev/null
    WINEPREFIX=$prefix wineserver -w 2>/dev/null
    # Wine's prefix is some 700 MB, and the next run that needs it makes it
    # again in seconds: it is not kept.
    local size
    size=$(du -sm "$prefix" 2>/dev/null | cut -f1)
    rm -rf "$prefix"
    step "Wine's prefix, $dir/wineprefix (${size:-0} MB), removed: the next run makes it again"
    [ "$status" -eq 0 ] || return 1
    local ran
    ctest_count "$(junit_of windows)"
    ran=$?
    local zip pe
    zip=$(sed -n 's/^\([0-9]*\) passed, 0 failed$/\1/p' "$BUILD/stages/windows.zip")
    pe=$(sed -n 's/^\([0-9]*\) passed, 0 failed$/\1/p' "$BUILD/stages/windows.pe")
    count="$ctest_passed tests passed under Wine, $ctest_skipped skipped, $(wc -l <"$BUILD/stages/windows.imports") system DLLs"
    count="$count, ${pe:-0} checks of the program's headers and resources, ${zip:-0} checks of the zip"
    [ "$ran" -eq 0 ] && [ "${zip:-0}" -gt 0 ] && [ "${pe:-0}" -gt 0 ]
}

# The x87 instructions in the code of a DOS program's ELF, one a line, after
# a line with how many instructions there are in all.
x87_instructions() {
    objdump -d -M i8086 "$1" | awk -F'\t' '
        NF >= 3 { n++; split($3, word, " "); if (word[1] ~ /^f/) found = found $0 "\n" }
        END { print n + 0; printf "%s", found }'
}

stage_dos() {
    local dir=$BUILD-dos
    configure "$dir" dos || return 1
    step "building $dir/"
    cmake --build "$dir" -j "$JOBS" || return 1
    step "no x87 instruction in the DOS programs, and the DOS layer's lint"
    # Not one x87 instruction in any of the DOS programs, so that a 386 or a
    # 486SX without a coprocessor runs them: DOSBox always has one, whatever
    # CR0 says, and cannot show it.
    local elf listing programs=0
    # First on code that has them, compiled as the DOS programs are but with
    # the coprocessor's doubles: a check that finds none there proves nothing.
    printf 'long double widened(const double* d) { return *d; }\n' >"$dir/x87_probe.cpp"
    g++ -m16 -march=i386 -O2 -c -o "$dir/x87_probe.o" "$dir/x87_probe.cpp" || return 1
    listing=$(x87_instructions "$dir/x87_probe.o") || return 1
    if [ "$listing" = "${listing%%$'\n'*}" ]; then
        echo "the x87 check finds no x87 instruction in code that has some"
        return 1
    fi
    for elf in "$dir"/*.elf; do
        listing=$(x87_instructions "$elf") || return 1
        if [ "${listing%%$'\n'*}" -eq 0 ]; then
            echo "${elf##*/}: objdump found no instruction"
            return 1
        fi
        if [ "$listing" != "${listing%%$'\n'*}" ]; then
            echo "${elf##*/}: x87 instructions, which a machine without a coprocessor cannot run:"
            echo "${listing#*$'\n'}"
            return 1
        fi
        programs=$((programs + 1))
    done
    echo "no x87 instruction in $programs DOS programs"
    # The DOS layer gets the lint stage's checks, with the DOS build's
    # flags but those clang does not take, and -fno-threadsafe-statics, with
    # which clang-tidy takes every constant a header declares for one set at
    # run time. The runtime (src/dos/) is the compiler's own
    # helpers, under the reserved names the compiler calls them by.
    local lint=$dir/lint sources
    configure_default >/dev/null || return 1
    refresh_commands "$BUILD" || return 1
    mapfile -t sources < <(comm -13 <(src_files "$BUILD") <(src_files "$dir") | grep -v '^src/dos/')
    if [ ${#sources[@]} -eq 0 ]; then
        echo "no file of src/ outside src/dos/ in $dir/compile_commands.json that $BUILD/compile_commands.json lacks"
        return 1
    fi
    mkdir -p "$lint"
    sed -e 's/ -fno-tree-loop-distribute-patterns//g; s/ -mpreferred-stack-boundary=2//g' \
        -e 's/ -flto//g; s/ -fno-threadsafe-statics//g' "$dir/compile_commands.json" >"$lint/compile_commands.json" ||
        return 1
    echo "lint: ${sources[*]}"
    clang-tidy --quiet -p "$lint" "${sources[@]}" || return 1
    cppcheck --project="$lint/compile_commands.json" "${sources[@]/#/--file-filter=}" \
        --enable=warning,performance,portability --error-exitcode=1 --quiet || return 1
    # The Linux build whose bytes the DOS one must match: the dynamic
    # stage's, which `all` has built before; made here when the stage runs
    # alone, so that the comparison never goes unmade.
    local dynamic=$BUILD-dynamic
    configure "$dynamic" dynamic || return 1
    cmake --build "$dynamic" -j "$JOBS" --target zok_dep || return 1
    [ "${dynamic#/}" != "$dynamic" ] || dynamic=$root/$dynamic
    configure_default || return 1
    cmake --build "$BUILD" -j "$JOBS" --target dos_cases || return 1
    local report=$BUILD/stages/dos.xml
    rm -f "$report"
    step "the DOS tests in DOSBox, and the zip"
    "$BUILD/tests/e2e/dos/dos_cases" --gtest_output="xml:$report" "$dir" "$dynamic/zok_dep" |
        tee "$BUILD/stages/dos.cases" || return 1
    bash tests/e2e/dos/zip_check.sh "$dir" | tee "$BUILD/stages/dos.zip" || return 1
    if [ ! -s "$report" ]; then
        echo "dos_cases wrote no report at $report"
        return 1
    fi
    local cases rows skipped
    cases=$(($(gtest_sum "$report" Cases/Shared tests) - $(gtest_sum "$report" Cases/Shared skipped)))
    rows=$(($(gtest_sum "$report" DosOnly tests) - $(gtest_sum "$report" DosOnly skipped)))
    # Rows that cannot run here, and shared cases that DOS cannot run as
    # written: each has said why in the log.
    skipped=$(gtest_sum "$report" "" skipped)
    local zip
    zip=$(sed -n 's/^\([0-9]*\) passed, 0 failed$/\1/p' "$BUILD/stages/dos.zip")
    count="${#sources[@]} files linted, $programs programs without x87, $cases shared cases and $rows DOS rows in DOSBox, ${skipped:-0} skipped, ${zip:-0} checks of the zip"
    [ "$programs" -gt 0 ] && [ "$cases" -gt 0 ] && [ "$rows" -gt 0 ] && [ "${zip:-0}" -gt 0 ]
}

stage_freedos() {
    local dir=$BUILD-dos
    configure "$dir" dos || return 1
    cmake --build "$dir" -j "$JOBS" || return 1
    configure_default || return 1
    cmake --build "$BUILD" -j "$JOBS" --target freedos_cases || return 1
    local image=$BUILD/freedos/FREEDOS.IMG
    unpack_freedos "$image" || return 1
    local report=$BUILD/stages/freedos.xml
    rm -f "$report"
    ZOK_JOBS=$JOBS "$BUILD/tests/e2e/freedos/freedos_cases" --gtest_output="xml:$report" "$dir" "$image" |
        tee "$BUILD/stages/freedos.cases" || return 1
    if [ ! -s "$report" ]; then
        echo "freedos_cases wrote no report at $report"
        return 1
    fi
    local cases rows runs cuts boots skipped
    cases=$(($(gtest_sum "$report" Cases/Shared tests) - $(gtest_sum "$report" Cases/Shared skipped)))
    rows=$(($(gtest_sum "$report" FreeDosOnly tests) - $(gtest_sum "$report" FreeDosOnly skipped)))
    runs=$(($(gtest_sum "$report" Runs/FreeDosPowerCut tests) - $(gtest_sum "$report" Runs/FreeDosPowerCut skipped)))
    # A cut before each write the runs made, which they say.
    cuts=$(sed -n 's/^.*: \([0-9]*\) sector writes to B: in a run$/\1/p' "$BUILD/stages/freedos.cases" |
        awk '{ n += $1 } END { print n + 0 }')
    skipped=$(gtest_sum "$report" "" skipped)
    boots=$(sed -n 's/^\([0-9]*\) boots of FreeDOS.*/\1/p' "$BUILD/stages/freedos.cases" | tail -1)
    count="$cases shared cases, $rows FreeDOS rows, $cuts power cuts over $runs runs, in ${boots:-0} boots, ${skipped:-0} skipped"
    [ "$cases" -gt 0 ] && [ "$rows" -gt 0 ] && [ "$cuts" -gt 0 ] && [ "${boots:-0}" -gt 0 ]
}

# --- Running them.
run_stage() {
    local name=$1 verbose=$2
    local log="$BUILD/stages/$name.log"
    local start end status
    count=""
    start=$(date +%s)
    current_stage=$name
    stage_start=$start
    check_tools "$name"
    if [ ${#missing_tools[@]} -gt 0 ] || [ ${#missing_files[@]} -gt 0 ]; then
        local why="" how="" file
        if [ ${#missing_tools[@]} -gt 0 ]; then
            why="${missing_tools[*]} missing: apt-get install ${missing_packages[*]}"
            how="install ${missing_packages[*]}"
        fi
        for file in "${missing_files[@]}"; do
            why="${why:+$why; }$file"
            how="${how:+$how; }see $log"
        done
        if [ "${CI:-}" = true ]; then
            echo "$name: $why; under CI what is missing is a failure" | tee "$log"
            results[$name]=FAILED
        else
            echo "$name: skipped, $why" | tee "$log"
            results[$name]=skipped
        fi
        times[$name]=0
        counts[$name]=$how
        return
    fi
    if [ "$verbose" = yes ]; then
        # Not a pipe: the stage must run in this shell to give its count.
        "stage_$name" > >(tee "$log") 2>&1
        status=$?
        wait $! 2>/dev/null
    else
        "stage_$name" 3>&1 >"$log" 2>&1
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
# Sourced, as tests/stages_test.sh does to try the stages and their runner
# on tools of its own, the script only defines them.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0

verbose=no
if [ "${1:-}" = --verbose ]; then
    verbose=yes
    shift
fi
case ${1:-all} in
    all) stages=("${all_stages[@]}") ;;
    *) stages=("$@") ;;
esac
for s in "${stages[@]}"; do
    if ! declare -F "stage_$s" >/dev/null; then
        echo "stages.sh: no stage $s (stages: ${all_stages[*]})" >&2
        exit 2
    fi
done
mkdir -p "$BUILD/stages"

for s in "${stages[@]}"; do
    [ "$verbose" = yes ] || echo "--- $s"
    run_stage "$s" "$verbose"
done

passed=0
failed=0
skipped=0
echo
printf '%-10s %-8s %8s  %s\n' stage result time "checked"
for s in "${stages[@]}"; do
    printf '%-10s %-8s %6s s  %s\n' "$s" "${results[$s]}" "${times[$s]}" "${counts[$s]}"
    case ${results[$s]} in
        passed) passed=$((passed + 1)) ;;
        skipped) skipped=$((skipped + 1)) ;;
        *) failed=$((failed + 1)) ;;
    esac
done
echo "$passed passed, $failed failed, $skipped skipped"
if [ "${#stages[@]}" -gt 1 ]; then
    echo "kept for the next run: the build folders, $(du -sch "$BUILD" "$BUILD"-* 2>/dev/null | tail -n 1 | cut -f1)" \
         "in all (make clean removes them); Wine's prefix is removed after the windows stage"
fi
[ "$failed" -eq 0 ]
