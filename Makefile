# make demo  - install what is missing, build, run the main job
# make test  - install what is missing, build, run every test
# make bench - the same, then run the benchmarks (separate build folder)
# make check-builds - build the configuration without Qt, benchmarks included (CI runs it after the tests)
BUILD ?= build
BENCH_BUILD ?= build-bench
NOQT_BUILD ?= build-noqt
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# Ninja when present; a folder configured earlier keeps the generator it was made with.
generator = $(if $(wildcard $(1)/CMakeCache.txt),,$(if $(shell command -v ninja 2>/dev/null),-G Ninja,))

.PHONY: deps configure build demo test bench check-builds clean

deps:
	@./scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_OPT_LEVEL=-O1 \
	  -DKESTRUNE_WITH_BENCH=OFF --log-level=NOTICE

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@$(BUILD)/cli/kestrune demo --out out/demo

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench: deps
	@cmake -S . -B $(BENCH_BUILD) $(call generator,$(BENCH_BUILD)) -DCMAKE_BUILD_TYPE=Release \
	  -DKESTRUNE_OPT_LEVEL=-O2 -DKESTRUNE_WITH_BENCH=ON
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/*Bench; do echo "== $$b"; $$b; done

# The host and the system must build without Qt, and the benchmarks must keep building (the tests are the
# same files as in the test build, so they are left out here). Nothing built here is run: -O0 compiles fastest.
check-builds: deps
	@cmake -S . -B $(NOQT_BUILD) $(call generator,$(NOQT_BUILD)) -DCMAKE_BUILD_TYPE=Release \
	  -DKESTRUNE_OPT_LEVEL=-O0 -DKESTRUNE_WITH_QT=OFF -DKESTRUNE_WITH_BENCH=ON \
	  -DKESTRUNE_WITH_TESTS=OFF
	@cmake --build $(NOQT_BUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(NOQT_BUILD)
