# make run   - install what is missing, build, start the service with etc/ardvel-api.yaml
# make test  - install, build with ASan+UBSan, run every test through ctest
# make bench - install, build Release with benchmarks, run micro and load benchmarks
# make fuzz  - build the libFuzzer targets with clang and run each for FUZZ_SECONDS

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CONFIG ?= etc/ardvel-api.yaml

.PHONY: all deps build run test bench fuzz format clean

all: build

deps:
	@scripts/deps.sh

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DARDVEL_TESTS=OFF >/dev/null
	@cmake --build build -j $(JOBS) --target ardvel

run: build
	./build/ardvel -f $(CONFIG)

test: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARDVEL_SANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 300

bench:
	@scripts/deps.sh bench
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DARDVEL_TESTS=OFF -DARDVEL_BENCH=ON >/dev/null
	@cmake --build build -j $(JOBS)
	bench/run.sh build

fuzz:
	@scripts/deps.sh fuzz
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DARDVEL_TESTS=OFF -DARDVEL_FUZZ=ON -DARDVEL_WERROR=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	scripts/fuzz.sh build-fuzz/fuzz $(FUZZ_SECONDS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-fuzz
