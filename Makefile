# Front end over CMake. `make demo` and `make test` do all the set-up.

BUILD   ?= build
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build demo test bench install clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Runs the launcher in a scratch copy of examples/, with the demo main
# program as zok.EXE.
demo: build
	rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo
	cp examples/ZOK.DFT $(BUILD)/demo/ZOK.DFT
	cp $(BUILD)/zok_demo $(BUILD)/demo/zok.EXE
	@echo "--- ZOK.DFT before"; tr -d '\r' < $(BUILD)/demo/ZOK.DFT
	@echo "--- running zok_dep"
	cd $(BUILD)/demo && TZ=CET-1CEST,M3.5.0,M10.5.0/3 ../zok_dep; echo "exit status $$?"
	@echo "--- ZOK.DFT after"; tr -d '\r' < $(BUILD)/demo/ZOK.DFT

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Figures, printed and kept in bench/results.txt. Needs valgrind.
bench: build
	BENCH_DIR=$(BUILD) $(BUILD)/bench/zok_bench bench/results.txt

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
