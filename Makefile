# make demo  - install what is missing, build, run the main job
# make test  - install what is missing, build, run every test
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: deps configure build demo test bench clean

deps:
	@./scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@if [ -x $(BUILD)/cli/kestrune ]; then $(BUILD)/cli/kestrune demo --out out/demo; \
	 else echo "no command line built yet"; exit 1; fi

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/*Bench; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD)
