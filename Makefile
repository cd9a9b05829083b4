# make test  : install missing packages, configure, build, run every test (ASan + UBSan),
#              then install into a temporary prefix and build and run a host against it
# make demo  : build and run the example host
# make tsan  : the same tests under ThreadSanitizer, in build-tsan/
# make bench : build everything with g++ in build-bench/ (Release, no sanitizers), benchmarks included
# make bench-peers: build the benchmark pairs in build-bench/ and run each beside its peer (libvips, OpenCV,
#              darktable-cli) interleaved, pinned, 7 rounds at 1 and 8 threads: one table of ratios (scripts/bench-peers)
# make fuzz  : build the libFuzzer targets in build-fuzz/ (every library instrumented)
# make ci-cost: print the CPU cost of a cold build of what make test builds
BUILD ?= build
GENERATOR := -G Ninja
COMMON := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
# The sanitizer builds use clang; make bench keeps the tree compiling with g++.
CLANG := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
GCC := -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
# Tests mostly wait on each other's threads, so run more of them than there are cores.
TEST_JOBS ?= $(shell n=$$(nproc); j=$$((2 * n)); [ $$j -lt 4 ] && j=4; echo $$j)

.PHONY: setup configure build test demo tsan bench bench-peers fuzz ci-cost clean

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) $(GENERATOR) $(COMMON) $(CLANG) -DLUM_SANITIZE=address,undefined -DLUM_BUILD_BENCHMARKS=OFF >/dev/null

build: configure
	@cmake --build $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(TEST_JOBS)
	@scripts/install-check $(BUILD)

demo: build
	@if [ -x $(BUILD)/examples/lumetra-demo ]; then $(BUILD)/examples/lumetra-demo; else echo "no demo host is built yet"; fi

tsan: setup
	@cmake -S . -B build-tsan $(GENERATOR) $(COMMON) $(CLANG) -DLUM_SANITIZE=thread -DLUM_BUILD_BENCHMARKS=OFF >/dev/null
	@cmake --build build-tsan
	@cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j$(TEST_JOBS)

bench:
	@scripts/setup bench
	@cmake -S . -B build-bench $(GENERATOR) $(GCC) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-bench

bench-peers:
	@scripts/setup bench
	@scripts/bench-peers

fuzz: setup
	@cmake -S . -B build-fuzz $(GENERATOR) $(COMMON) $(CLANG) -DLUM_SANITIZE=address,undefined -DLUM_FUZZ=ON -DLUM_BUILD_BENCHMARKS=OFF >/dev/null
	@cmake --build build-fuzz --target fuzzers

ci-cost: setup
	@scripts/ci-cost

clean:
	rm -rf build build-tsan build-bench build-fuzz

# make fuzz-run FUZZ_SECONDS=600 [FUZZ_TARGETS="..."] : run each fuzzer of build-fuzz/ (make fuzz) for that
# long, one job each, three at once, and print runs, coverage and findings per target (scripts/fuzz-run)
FUZZ_SECONDS ?= 60
.PHONY: fuzz-run
fuzz-run:
	@scripts/fuzz-run $(FUZZ_SECONDS) $(FUZZ_TARGETS)
