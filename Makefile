# Front end over CMake: every setting lives in CMakeLists.txt; this file only
# names the builds and runs them. `make demo` and `make test` do all the set-up.

BUILD   ?= build
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=

export BUILD JOBS FUZZ_SECONDS CMAKE_FLAGS

.PHONY: all build demo test lint unit dynamic sanitize fuzz package windows bench install clean

all: build

# The launcher and its tests; the package check is a test of its own.
$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DBUILD_TESTING=ON -DZOK_PACKAGE_CHECK=ON $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Runs the launcher in a scratch copy of examples/, with the demo main
# program as zok.EXE. A plain build of its own: it needs nothing but a compiler.
DEMO = $(BUILD)-demo
demo:
	cmake -S . -B $(DEMO)
	cmake --build $(DEMO) -j $(JOBS) --target zok_dep zok_demo
	rm -rf $(DEMO)/run && mkdir -p $(DEMO)/run
	cp examples/ZOK.DFT $(DEMO)/run/ZOK.DFT
	cp $(DEMO)/zok_demo $(DEMO)/run/zok.EXE
	@echo "--- ZOK.DFT before"; tr -d '\r' < $(DEMO)/run/ZOK.DFT
	@echo "--- running zok_dep in $(DEMO)/run, Paris time"
	cd $(DEMO)/run && TZ=CET-1CEST,M3.5.0,M10.5.0/3 ../zok_dep; echo "exit status $$?"
	@echo "--- ZOK.DFT after"; tr -d '\r' < $(DEMO)/run/ZOK.DFT

# Every test, stage after stage, each stage's output in $(BUILD)/stages/,
# shown only when the stage fails; then one line per stage and the verdict.
test:
	@bash tests/stages.sh all

# Each stage alone, with its output on the screen.
lint unit dynamic sanitize fuzz package:
	bash tests/stages.sh --verbose $@

# zok_dep.exe for 64-bit Windows, cross-built with mingw-w64, and a check that
# it needs no DLL but the system's. Its tests under Wine: the windows stage.
WINDOWS = $(BUILD)-windows
windows:
	cmake -S . -B $(WINDOWS) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake $(CMAKE_FLAGS)
	cmake --build $(WINDOWS) -j $(JOBS) --target zok_dep
	sh tests/windows/imports.sh $(WINDOWS)/zok_dep.exe

# Figures, printed and written to $(BUILD)-bench/results.txt. Needs valgrind.
BENCH = $(BUILD)-bench
bench:
	cmake -S . -B $(BENCH) -DZOK_BENCH=ON
	cmake --build $(BENCH) -j $(JOBS)
	BENCH_DIR=$(BENCH) ZOK_COMMIT=$$(git describe --always --dirty 2>/dev/null) \
	    $(BENCH)/bench/zok_bench $(BENCH)/results.txt

install: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target zok_dep manual_page changelog
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

clean:
	rm -rf $(BUILD) $(BUILD)-dynamic $(BUILD)-asan $(BUILD)-fuzz $(BUILD)-demo $(BUILD)-bench $(BUILD)-windows
