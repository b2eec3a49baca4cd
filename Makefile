# The two commands are `make run` and `make test`; the rest serve CI and
# development. Every target installs what is missing first.

JOBS      ?= $(shell nproc)
GENERATOR := -G Ninja
FUZZ_SECONDS ?= 20

.PHONY: deps build run run-hardware test test-asan test-tsan fuzz-smoke fuzz bench screenshots package clean

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

run: build
	@scripts/run.sh build

# The updater against the real KV-30s on this machine, through kv30d.
run-hardware: build
	@scripts/run-hardware.sh build

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	  -DKV30_SANITIZE=address,undefined -DKV30_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)

test-tsan: deps
	cmake -S . -B build-tsan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	  -DKV30_SANITIZE=thread -DKV30_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKV30_FUZZ=ON -DKV30_TESTS=OFF -DKV30_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS)

fuzz-smoke: fuzz-build
	scripts/fuzz-smoke.sh build-fuzz $(FUZZ_SECONDS)

# Long fuzzing runs: make fuzz FUZZ_SECONDS=300
fuzz: fuzz-smoke

bench: deps
	cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DKV30_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	bench/run.sh build-bench

# The README's pictures, drawn under Xvfb: docs/window.png, docs/window-failure.png, docs/terminal.png
screenshots: build
	scripts/screenshots.sh build

# The Debian package of the whole install: build/kv30-updater_<version>_<arch>.deb
package: build
	cmake --build build --target package

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
