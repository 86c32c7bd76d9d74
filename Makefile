# Kelbo: `make run` and `make test` do all the set-up on a fresh Debian machine.
BUILD ?= build
ARGS ?=
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup build run test test-asan test-stress test-fuzz bench clean

all: build

setup:
	@bash tools/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: setup $(BUILD)/build.ninja
	ninja -C $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/kelbo $(ARGS)

# The normal build (its scripts also from .kbc files, plain and with machine
# code), then the sanitizer
# build, the collector stress build and a short run of every fuzz target;
# all run even when an earlier one fails.
ASAN_BUILD ?= build-asan
STRESS_BUILD ?= build-stress
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30

# Script tests of these folders also run compiled to machine code.
NATIVE_DIRS ?= lang/ classes/ iter/ types/ numbers/ binary/ import/ native/ lfs/
NATIVE_ONLY = $(foreach d,$(NATIVE_DIRS),--only $(d))

test: build
	@status=0; \
	python3 tests/run_tests.py --build $(BUILD) || status=1; \
	python3 tests/run_tests.py --build $(BUILD) --kbc --label kbc || status=1; \
	python3 tests/run_tests.py --build $(BUILD) --label native --emit native $(NATIVE_ONLY) || status=1; \
	python3 tests/run_tests.py --build $(BUILD) --kbc --label kbc-native --emit native $(NATIVE_ONLY) || status=1; \
	$(MAKE) --no-print-directory test-asan || status=1; \
	$(MAKE) --no-print-directory test-stress || status=1; \
	$(MAKE) --no-print-directory test-fuzz || status=1; \
	exit $$status

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DKELBO_SANITIZE=ON

test-asan: setup $(ASAN_BUILD)/build.ninja
	ninja -C $(ASAN_BUILD) -j $(JOBS)
	python3 tests/run_tests.py --build $(ASAN_BUILD) --label asan
	python3 tests/run_tests.py --build $(ASAN_BUILD) --label asan-native --emit native $(NATIVE_ONLY)

$(STRESS_BUILD)/build.ninja:
	cmake -S . -B $(STRESS_BUILD) -G Ninja -DKELBO_GC_STRESS=ON

test-stress: setup $(STRESS_BUILD)/build.ninja
	ninja -C $(STRESS_BUILD) -j $(JOBS)
	python3 tests/run_tests.py --build $(STRESS_BUILD) --label stress --stress
	python3 tests/run_tests.py --build $(STRESS_BUILD) --label stress-native --stress --emit native $(NATIVE_ONLY)

$(FUZZ_BUILD)/build.ninja:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DKELBO_FUZZ=ON -DKELBO_TESTS=OFF

test-fuzz: setup $(FUZZ_BUILD)/build.ninja
	ninja -C $(FUZZ_BUILD) -j $(JOBS)
	python3 tests/fuzz/run_fuzz.py --build $(FUZZ_BUILD) --seconds $(FUZZ_SECONDS) --jobs 4

bench: build
	python3 bench/run_bench.py --build $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(STRESS_BUILD) $(FUZZ_BUILD)
