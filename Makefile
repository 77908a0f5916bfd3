# Wraps CMake: `make run` builds the engine and runs the main job,
# `make test` installs what the tests need, builds, and runs every test.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)

.PHONY: all build run test test-asan deps bench bench-build clean

all: build

deps:
	scripts/install-deps.sh

build:
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: deps build
	BUILD=$(abspath $(BUILD)) scripts/main-job.sh

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	@[ -f $(ASAN_BUILD)/CMakeCache.txt ] || cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DPELKO_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

BENCH_ROUNDS ?= 5

# Builds the benchmarks, then runs the side-by-side comparison with the peers.
bench: bench-build
	bench/compare_all.sh $(BENCH_ROUNDS)

bench-build: deps
	@dpkg-query -W libgmime-3.0-dev time >/dev/null 2>&1 || { apt-get update -q >/dev/null && \
		apt-get install -y -q --no-install-recommends libgmime-3.0-dev time >/dev/null; }
	@[ -f build-bench/CMakeCache.txt ] || cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DPELKO_BENCH=ON
	cmake --build build-bench -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-bench
