# Front end over CMake: every setting of a build directory lives in
# CMakePresets.json (and CMakeLists.txt); this file only names the builds and
# runs them. `make demo` and `make test` do all the set-up.
#
# Each build directory is configured with its preset, sent with -B to the
# directory named after BUILD: build/ and build-dynamic/ by default,
# out/ and out-dynamic/ with BUILD=out. CMAKE_FLAGS, added after the preset,
# reach the default build, the stages' builds and the Windows build.

BUILD   ?= build
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=

export BUILD JOBS FUZZ_SECONDS CMAKE_FLAGS

# The stages of `make test` that are make targets of their own (make freedos
# among them); windows and dos are the cross-builds below (their stages
# alone: bash tests/stages.sh --verbose windows, and the same with dos).
STAGES := $(filter-out windows dos,$(shell bash tests/stages.sh --list))

.PHONY: all build demo test $(STAGES) windows dos bench install clean

all: build

# The launcher and its tests, linked statically; the Debian package is made
# from the dynamic build (make package).
$(BUILD)/CMakeCache.txt:
	cmake --preset default -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Runs the launcher in a scratch copy of examples/, with the demo main
# program as zok.EXE. A plain build of its own: it needs nothing but a
# compiler. The build's output goes to its log, shown only if it fails; the
# run is what is shown.
DEMO = $(BUILD)-demo
DEMO_TZ = CET-1CEST,M3.5.0,M10.5.0/3
demo:
	@mkdir -p $(DEMO)
	@echo "--- building zok_dep and the demo's zok.EXE in $(DEMO)/ (output in $(DEMO)/build.log)"
	@{ cmake --preset demo -B $(DEMO) && cmake --build $(DEMO) -j $(JOBS) --target zok_dep zok_demo; } \
	    >$(DEMO)/build.log 2>&1 || { cat $(DEMO)/build.log; echo "--- the build failed"; exit 1; }
	@rm -rf $(DEMO)/run && mkdir -p $(DEMO)/run
	@cp examples/ZOK.DFT $(DEMO)/run/ZOK.DFT
	@cp $(DEMO)/zok_demo $(DEMO)/run/zok.EXE
	@echo "--- ZOK.DFT before (line 6, FUSEAU 1: the stamp is to be the local time less one hour)"
	@tr -d '\r' < $(DEMO)/run/ZOK.DFT
	@echo "--- the clock, in Paris: $$(TZ=$(DEMO_TZ) date '+%Y-%m-%d %H:%M:%S %Z')"
	@echo "--- zok_dep run in $(DEMO)/run; what zok.EXE, the demo's, prints:"
	@cd $(DEMO)/run && TZ=$(DEMO_TZ) ../zok_dep; \
	    echo "--- zok.EXE ended with status $$?, which zok_dep passes on as its own"
	@echo "--- ZOK.DFT after (line 1 stamped one hour behind the clock; the rest as it was)"
	@tr -d '\r' < $(DEMO)/run/ZOK.DFT

# Every test, stage after stage, each stage's output in $(BUILD)/stages/,
# shown only when the stage fails; then one line per stage and the verdict.
test:
	@bash tests/stages.sh all

# Each stage alone, with its output on the screen.
$(STAGES):
	bash tests/stages.sh --verbose $@

# zok_dep.exe for 64-bit Windows, cross-built with mingw-w64, a check that it
# needs no DLL but the system's, and the zip a Windows user unpacks
# (zok_dep-<version>-win64.zip: cmake/windows_zip.cmake). Its tests under
# Wine, and the zip's check: the windows stage.
# The preset turns the tests on, and they cannot even be configured without
# Wine: where it is missing, the launcher alone is built.
WINDOWS = $(BUILD)-windows
NO_WINE = $(if $(wildcard /usr/lib/wine/wine64)$(shell command -v wine64; command -v wine),,yes)
windows:
	$(if $(NO_WINE),@echo "Wine missing: zok_dep.exe without its tests (apt-get install wine wine64 for them)")
	cmake --preset windows -B $(WINDOWS) $(if $(NO_WINE),-DBUILD_TESTING=OFF) $(CMAKE_FLAGS)
	cmake --build $(WINDOWS) -j $(JOBS) --target zok_dep windows_zip
	sh tests/e2e/windows/imports.sh $(WINDOWS)/zok_dep.exe

# ZOK_DEP.EXE for DOS on a 386 or later, with g++ -m16 (needs glibc's 32-bit
# headers: libc6-dev-i386), and the DOS programs its tests run in DOSBox
# ($(BUILD)/tests/e2e/dos/dos_cases $(BUILD)-dos, or bash tests/stages.sh dos).
DOS = $(BUILD)-dos
dos:
	cmake --preset dos -B $(DOS) $(CMAKE_FLAGS)
	cmake --build $(DOS) -j $(JOBS)
	@ls -l $(DOS)/ZOK_DEP.EXE

# Figures, printed and written to $(BUILD)-bench/results.txt. Needs valgrind;
# the DOS figures (size on disk, memory zok.EXE loses, the time 200 starts
# pay for the launcher) need DOSBox and libc6-dev-i386, and the memory
# figure on FreeDOS QEMU, mtools and the freedos stage's boot floppy: each
# is said not measured without them.
BENCH = $(BUILD)-bench
bench:
	cmake --preset bench -B $(BENCH)
	cmake --build $(BENCH) -j $(JOBS)
	BENCH_DIR=$(BENCH) ZOK_COMMIT=$$(git describe --always --dirty 2>/dev/null) \
	    $(BENCH)/bench/zok_bench $(BENCH)/results.txt
	@echo | tee -a $(BENCH)/results.txt
	@if ! command -v dosbox >/dev/null; then \
	    echo "DOS figures not measured: dosbox missing (apt-get install dosbox)" | tee -a $(BENCH)/results.txt; \
	elif ! printf '#include <string>\n' | g++ -m16 -ffreestanding -E -x c++ - -o /dev/null 2>/dev/null; then \
	    echo "DOS figures not measured: g++ -m16 lacks glibc's 32-bit headers (apt-get install libc6-dev-i386)" | \
	        tee -a $(BENCH)/results.txt; \
	else \
	    if ! { cmake --preset dos -B $(DOS) $(CMAKE_FLAGS) && cmake --build $(DOS) -j $(JOBS); } \
	        >$(BENCH)/dos-build.log 2>&1; then \
	        echo "DOS figures not measured: the DOS build failed (its output: $(BENCH)/dos-build.log)" | \
	            tee -a $(BENCH)/results.txt; \
	        exit 1; \
	    fi; \
	    bash tests/e2e/dos/figures.sh $(DOS) >$(BENCH)/dos.txt; status=$$?; \
	    tee -a $(BENCH)/results.txt <$(BENCH)/dos.txt; exit $$status; \
	fi
	@echo | tee -a $(BENCH)/results.txt
	@if ! command -v qemu-system-i386 >/dev/null || ! command -v mcopy >/dev/null; then \
	    echo "FreeDOS figure not measured: qemu-system-i386 or mtools missing (apt-get install qemu-system-x86 mtools)" | \
	        tee -a $(BENCH)/results.txt; \
	elif ! floppy=$$(bash tests/stages.sh --freedos-floppy $(BENCH)/FREEDOS.IMG); then \
	    echo "FreeDOS figure not measured: $$floppy" | tee -a $(BENCH)/results.txt; \
	elif ! { cmake --preset dos -B $(DOS) $(CMAKE_FLAGS) && cmake --build $(DOS) -j $(JOBS); } \
	    >$(BENCH)/dos-build.log 2>&1; then \
	    echo "FreeDOS figure not measured: the DOS build failed (its output: $(BENCH)/dos-build.log)" | \
	        tee -a $(BENCH)/results.txt; \
	    exit 1; \
	else \
	    bash tests/e2e/freedos/figures.sh $(DOS) $(BENCH)/FREEDOS.IMG >$(BENCH)/freedos.txt; status=$$?; \
	    tee -a $(BENCH)/results.txt <$(BENCH)/freedos.txt; exit $$status; \
	fi

install: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target zok_dep manual_page changelog
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

clean:
	rm -rf $(BUILD) $(BUILD)-dynamic $(BUILD)-asan $(BUILD)-fuzz $(BUILD)-demo $(BUILD)-bench $(BUILD)-windows $(BUILD)-dos
