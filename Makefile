# The two commands: `make run` and `make test`. Both install what is missing first.
BUILD        ?= build
ASAN_BUILD   ?= build-asan
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 20
JOBS         ?= $(shell nproc)
ARGS         ?=
MAKEFLAGS    += --no-print-directory

.PHONY: all deps build build-asan-tree build-fuzz-tree run test test-asan test-fuzz bench package clean
# The builds each use every core already; one at a time.
.NOTPARALLEL:

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWML_WERROR=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The same sources under AddressSanitizer and UndefinedBehaviorSanitizer.
build-asan-tree: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DWML_SANITIZE=ON -DWML_BENCH=OFF -DWML_WERROR=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

# The core and the fuzz targets under clang, libFuzzer and both sanitizers.
build-fuzz-tree: deps
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWML_FUZZ=ON \
	  -DWML_FUZZ_SECONDS=$(FUZZ_SECONDS) -DWML_WERROR=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/wmledit $(ARGS)

# Every test, again under the sanitizers, and each fuzz target for FUZZ_SECONDS:
# CTest's report of each build, then the skips with their reasons and one total.
test: build build-asan-tree build-fuzz-tree
	@scripts/run-tests $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) -- -j $(JOBS)

test-asan: build-asan-tree
	@scripts/run-tests $(ASAN_BUILD) -- -j $(JOBS)

# A longer fuzzing session: make test-fuzz FUZZ_SECONDS=600
test-fuzz: build-fuzz-tree
	@scripts/run-tests $(FUZZ_BUILD) -- -j $(JOBS)

# Each benchmark prints its figures beside a baseline measured in the same run.
bench: build
	$(BUILD)/bench/bench_convert
	$(BUILD)/bench/bench_pagefile
	$(BUILD)/bench/bench_check
	$(BUILD)/bench/bench_preview
	QT_QPA_PLATFORM=offscreen $(BUILD)/bench/bench_window
	bench/wmlconv_bench.py $(BUILD)/app/wmlconv
	bench/hostile_bench.py $(BUILD)
	bench/wmls_bench.py $(BUILD)
	bench/batch_bench.py $(BUILD)/app/wmlconv
	bench/check_bench.py $(BUILD)/app/wmlconv
	bench/lsp_bench.py $(BUILD)/app/wmlconv

# The Debian package of build/: $(BUILD)/wmledit_<version>_<architecture>.deb
package: build
	@cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
