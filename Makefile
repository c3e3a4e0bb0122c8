# Front end over CMake. `make demo` and `make test` do all the set-up.

BUILD   ?= build
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build demo test unit sanitize fuzz lint bench install clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Runs the launcher in a scratch copy of examples/, with the demo main
# program as zok.EXE. Its own build: it needs nothing but a compiler.
DEMO = $(BUILD)-demo
demo:
	cmake -S . -B $(DEMO) -DCMAKE_BUILD_TYPE=Release -DZOK_TESTS=OFF -DZOK_BENCH=OFF
	cmake --build $(DEMO) -j $(JOBS)
	rm -rf $(DEMO)/run && mkdir -p $(DEMO)/run
	cp examples/ZOK.DFT $(DEMO)/run/ZOK.DFT
	cp $(DEMO)/zok_demo $(DEMO)/run/zok.EXE
	@echo "--- ZOK.DFT before"; tr -d '\r' < $(DEMO)/run/ZOK.DFT
	@echo "--- running zok_dep in $(DEMO)/run, Paris time"
	cd $(DEMO)/run && TZ=CET-1CEST,M3.5.0,M10.5.0/3 ../zok_dep; echo "exit status $$?"
	@echo "--- ZOK.DFT after"; tr -d '\r' < $(DEMO)/run/ZOK.DFT

# Every test: the suite, the suite again under the sanitizers, a minute of
# fuzzing, and the static checks of the launcher's own code.
test: unit sanitize fuzz lint

unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@if [ -f $(BUILD)/tests/fault_table.txt ]; then \
	    echo "--- fault injection table ($(BUILD)/tests/fault_table.txt)"; cat $(BUILD)/tests/fault_table.txt; fi

sanitize:
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DZOK_SANITIZE=ON -DZOK_BENCH=OFF
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS)

FUZZ_SECONDS ?= 60
fuzz:
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DZOK_FUZZ=ON -DZOK_TESTS=OFF -DZOK_BENCH=OFF -DZOK_STATIC=OFF
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzz_dft
	mkdir -p $(BUILD)-fuzz/corpus
	cd $(BUILD)-fuzz && ./fuzz_dft -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	    corpus ../tests/corpus

lint: $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
	clang-tidy --quiet -p $(BUILD) src/*.cpp
	cppcheck --enable=warning,performance,portability --std=c++17 --language=c++ --error-exitcode=1 \
	    --quiet -D_GNU_SOURCE -I src src/

# Figures, printed and kept in bench/results.txt. Needs valgrind.
bench: build
	BENCH_DIR=$(BUILD) $(BUILD)/bench/zok_bench bench/results.txt

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz $(BUILD)-demo
