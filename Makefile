# Wraps CMake: `make run` builds the engine and runs the main job,
# `make test` installs what the tests need, builds, and runs every test.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# The ThreadSanitizer build runs every test program but the ones whose single
# thread only parses at length (ten times slower under the sanitizer).
TSAN_EXCLUDE ?= ^mime_entity_test$$
JOBS ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)

.PHONY: all build run test test-asan test-tsan deps bench bench-build clean install package windows test-windows windows-deps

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

test-tsan: deps
	@[ -f $(TSAN_BUILD)/CMakeCache.txt ] || cmake -S . -B $(TSAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKO_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		ctest --output-on-failure -j $(JOBS) -E '$(TSAN_EXCLUDE)'

BENCH_ROUNDS ?= 5

# Builds the benchmarks, then runs the side-by-side comparison with the peers.
bench: bench-build
	bench/compare_all.sh $(BENCH_ROUNDS)

bench-build: deps
	@dpkg-query -W libgmime-3.0-dev time >/dev/null 2>&1 || { apt-get update -q >/dev/null && \
		apt-get install -y -q --no-install-recommends libgmime-3.0-dev time >/dev/null; }
	@[ -f build-bench/CMakeCache.txt ] || cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DPELKO_BENCH=ON
	cmake --build build-bench -j $(JOBS)

# `make install` puts the engine under PREFIX (default /usr/local), staged
# under DESTDIR when that is set; `make package` builds pelko_VERSION_ARCH.deb here.
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: build
	cd $(BUILD) && cpack -G DEB -B $(abspath $(BUILD))/package >/dev/null
	cp $(BUILD)/package/pelko_*.deb .
	@ls pelko_*.deb

# The 32-bit Windows library: build-win32/Pelko.dll, its import library
# libPelko.dll.a and pelko.exe, cross-built with MinGW-w64; `make test-windows`
# runs its tests under Wine against the same local servers.
WIN_BUILD ?= build-win32
windows-deps:
	scripts/install-windows-deps.sh

windows: windows-deps
	@[ -f $(WIN_BUILD)/CMakeCache.txt ] || cmake -S . -B $(WIN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake
	cmake --build $(WIN_BUILD) -j $(JOBS)

test-windows: deps windows
	cd $(WIN_BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-bench $(WIN_BUILD)
