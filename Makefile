# The two commands for a newcomer: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# ON: compiler warnings fail the build (.ci/run sets it).
QUINTUNE_WERROR ?= OFF
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DQUINTUNE_WERROR=$(QUINTUNE_WERROR) $(CMAKE_FLAGS)
# No tests found is a failure: a build without them never passes as tested.
ctest_in = ctest --test-dir $(1) --output-on-failure --no-tests=error -j $(JOBS)

.PHONY: deps deps-tests configure configure-tests build build-tests run test test-asan test-tsan \
	fuzz-build fuzz fuzz-long bench soak package reproducible clean

# What building, running and packaging need; the tests add more.
deps:
	scripts/install-deps

deps-tests:
	scripts/install-deps --tests

# The program, its plug-ins and the checker, without tests or benchmarks.
configure: deps
	$(CONFIGURE) -DBUILD_TESTING=OFF

build: configure
	cmake --build $(BUILD) -j $(JOBS)

configure-tests: deps-tests
	$(CONFIGURE) -DBUILD_TESTING=ON

build-tests: configure-tests
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run-player $(BUILD)

test: build-tests
	$(call ctest_in,$(BUILD))

SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/sanitizers/tsan.supp

# The whole suite under AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer; the packaging tests install the plain build,
# and the long-stream tests (label "long", a 108 MB fixture of their own)
# run in the plain suite only.
test-asan:
	$(MAKE) build-tests BUILD=build-asan CMAKE_FLAGS="-DQUINTUNE_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug"
	$(SANITIZER_ENV) $(call ctest_in,build-asan) -LE 'package|long'

# The suites without a window under ThreadSanitizer, but for the long
# streams.
test-tsan:
	$(MAKE) build-tests BUILD=build-tsan CMAKE_FLAGS="-DQUINTUNE_SANITIZE=thread -DQUINTUNE_GUI=OFF -DCMAKE_BUILD_TYPE=Debug"
	$(SANITIZER_ENV) $(call ctest_in,build-tsan) -LE 'gui|smoke|package|sound|long'

# The chain fuzzer (libFuzzer, clang) for FUZZ_SECONDS, seeded with the
# corpus kept in tests/fuzz/corpus, the fixtures and the regressions. What
# it finds lands in build-fuzz/artifacts/; copy each into
# tests/fuzz/regressions/ so that the suite replays it.
FUZZ_SECONDS ?= 90
fuzz-build: deps-tests
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DQUINTUNE_FUZZ=ON -DQUINTUNE_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz --target chain_fuzzer fixtures -j $(JOBS)

fuzz: fuzz-build
	mkdir -p build-fuzz/corpus build-fuzz/artifacts
	build-fuzz/tests/chain_fuzzer -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=4096 \
		-max_len=65536 -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ \
		build-fuzz/corpus tests/fuzz/corpus build-fuzz/fixtures tests/fuzz/regressions

# The long campaign (tests/fuzz/fuzz-long.sh): FUZZ_HOURS (1) or, when
# given, FUZZ_SECONDS, with FUZZ_WORKERS workers at nice FUZZ_NICE, on
# inputs up to 1 MB, seeded with files of every kind the chain meets
# (tests/fuzz/make-seeds.sh). It ends by minimising the grown corpus into
# tests/fuzz/corpus; its findings land in build-fuzz/long/artifacts/.
FUZZ_HOURS ?= 1
FUZZ_WORKERS ?= 2
FUZZ_NICE ?= 19
fuzz-long: fuzz-build
	FUZZ_HOURS=$(FUZZ_HOURS) FUZZ_JOBS=$(FUZZ_WORKERS) \
		$(if $(filter command line environment,$(origin FUZZ_SECONDS)),FUZZ_SECONDS=$(FUZZ_SECONDS)) \
		nice -n $(FUZZ_NICE) bash tests/fuzz/fuzz-long.sh build-fuzz/tests/chain_fuzzer build-fuzz/long build-fuzz/fixtures

bench: build-tests
	cmake --build $(BUILD) --target benchmarks
	scripts/run-benchmarks $(BUILD)

# A scripted session on the real window of the plain build (tests/soak):
# SOAK_MINUTES long, SOAK_SEED replays one. It prints its figures each
# minute; .ci/run runs one minute of it.
SOAK_MINUTES ?= 20
soak: build-tests
	SOAK_MINUTES=$(SOAK_MINUTES) timeout --signal=KILL $$(( $(SOAK_MINUTES) * 60 + 180 )) \
		dbus-run-session -- $(BUILD)/tests/quintune_soak

# The Debian packages: $(BUILD)/quintune{,-dev}_<version>_<arch>.deb.
# dpkg-buildpackage makes the same two from debian/.
package: build
	cd $(BUILD) && cpack -G DEB

# Both kinds of package built twice from clean copies, byte for byte the
# same: four builds, outside `make test`.
reproducible: build-tests
	QUINTUNE_REPRODUCIBLE=1 ctest --test-dir $(BUILD) --output-on-failure -R '^package_reproducible$$'

clean:
	rm -rf build build-asan build-tsan build-fuzz
