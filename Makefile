# The two commands for a newcomer: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test test-asan test-tsan bench clean

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run-player $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DQUINTUNE_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug"

# The suites without a window under ThreadSanitizer.
test-tsan:
	$(MAKE) build BUILD=build-tsan CMAKE_FLAGS="-DQUINTUNE_SANITIZE=thread -DQUINTUNE_GUI=OFF -DCMAKE_BUILD_TYPE=Debug"
	ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -LE gui

bench: build
	cmake --build $(BUILD) --target benchmarks
	scripts/run-benchmarks $(BUILD)

clean:
	rm -rf build build-asan build-tsan
