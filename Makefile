# Kelbo: `make run` and `make test` do all the set-up on a fresh Debian machine.
BUILD ?= build
ARGS ?=
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup build run test test-asan test-stress bench clean

all: build

setup:
	@bash tools/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: setup $(BUILD)/build.ninja
	ninja -C $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/kelbo $(ARGS)

# The normal build, then the sanitizer build and the collector stress build.
test: build
	python3 tests/run_tests.py --build $(BUILD)
	$(MAKE) --no-print-directory test-asan test-stress

build-asan/build.ninja:
	cmake -S . -B build-asan -G Ninja -DKELBO_SANITIZE=ON

test-asan: setup build-asan/build.ninja
	ninja -C build-asan -j $(JOBS)
	python3 tests/run_tests.py --build build-asan --label asan

build-stress/build.ninja:
	cmake -S . -B build-stress -G Ninja -DKELBO_GC_STRESS=ON

test-stress: setup build-stress/build.ninja
	ninja -C build-stress -j $(JOBS)
	python3 tests/run_tests.py --build build-stress --label stress --stress

bench: build
	python3 bench/run_bench.py --build $(BUILD)

clean:
	rm -rf $(BUILD) build-asan build-stress
