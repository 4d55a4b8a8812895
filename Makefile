# Orbelune: the two set-up commands.
#   make run   installs what is missing, builds (Release) and starts the emulator; ARGS are passed on
#   make test  installs what is missing, builds and runs every test
#   make bench builds and runs the benchmarks; it fails when the machine run no longer
#              matches bench/fingerprints.txt
#   make fuzz  builds the libFuzzer targets (clang) and runs all of them at once,
#              FUZZ_TIME seconds each (default 300); the corpus is kept in build-fuzz/

BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
ARGS  ?=
CMAKE_FLAGS ?=

.PHONY: run test bench build deps clean asan tsan asan-loaders fuzz

deps:
	@./deps.sh

$(BUILD)/CMakeCache.txt:
	@./deps.sh
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/orbelune $(ARGS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] || continue; echo "== $$b"; "$$b" || exit 1; done

# Sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer) for the hostile-input tests.
asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DORBELUNE_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan -j $(JOBS) --output-on-failure -LE slow

# ThreadSanitizer build of the tests that run the background workers.
tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DORBELUNE_TSAN=ON $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target test_library_workers
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -j $(JOBS) --output-on-failure -R '^(Thumbnails|Workers)\.'

# The loaders' hostile-input tests alone under the sanitizers (CI runs these):
# a read or write past an image, or one allocation above 1 GiB, fails them.
ASAN_LOADER_TESTS = disk_test tape_formats_test test_media_snapshots test_media_archives test_media_aymusic fuzz_regressions
ASAN_LOADER_SUITES = Upd765|Dsk|Fdi|Wd1793|TrdosRom|TapeFormats|Blocks/TzxRender|Snapshots|Z80Guess|Converted|Archives|Gzip|AyMusic|fuzz_regressions
asan-loaders: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DORBELUNE_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS) --target $(ASAN_LOADER_TESTS)
	ASAN_OPTIONS=max_allocation_size_mb=1024:allocator_may_return_null=0 \
	  ctest --test-dir build-asan -j $(JOBS) --output-on-failure -R '^($(ASAN_LOADER_SUITES))\.' -E _NOT_BUILT

# Every fuzz target at once for FUZZ_TIME seconds (FUZZ_JOBS at a time to use fewer cores).
FUZZ_TIME ?= 300
FUZZ_JOBS ?= 16
fuzz: deps
	FUZZ_JOBS=$(FUZZ_JOBS) FUZZ_KEEP=1 FUZZ_BUILD_JOBS=$(JOBS) sh tests/fuzz/run_brief.sh $(CURDIR) $(CURDIR)/build-fuzz $(FUZZ_TIME)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
