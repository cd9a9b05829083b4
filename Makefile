# make test  : install missing packages, configure, build, run every test (ASan + UBSan)
# make demo  : build and run the example host
# make tsan  : the same tests under ThreadSanitizer, in build-tsan/
# make bench : build the benchmarks in build-bench/ (optimised, no sanitizers)
BUILD ?= build
GENERATOR := -G Ninja
COMMON := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: setup configure build test demo tsan bench clean

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) $(GENERATOR) $(COMMON) -DLUM_SANITIZE=address,undefined >/dev/null

build: configure
	@cmake --build $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j$$(nproc)

demo: build
	@if [ -x $(BUILD)/examples/lumetra-demo ]; then $(BUILD)/examples/lumetra-demo; else echo "no demo host is built yet"; fi

tsan: setup
	@cmake -S . -B build-tsan $(GENERATOR) $(COMMON) -DLUM_SANITIZE=thread >/dev/null
	@cmake --build build-tsan
	@cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j$$(nproc)

bench: setup
	@cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-bench

clean:
	rm -rf build build-tsan build-bench
