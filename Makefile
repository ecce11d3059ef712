# The two commands of the README:
#   make run   installs what is missing, builds, and runs the main job
#   make test  installs what is missing, builds, and passes the tests (plain, then under the
#              address and undefined-behaviour sanitizers, then a short run of every fuzz target)
#   make fuzz  runs the fuzz targets longer: FUZZ_RUNS=... per target, keeping the corpus
JOBS ?= $(shell nproc)
BUILD ?= build
BUILD_SAN ?= build-san
BUILD_FUZZ ?= build-fuzz
FUZZ_RUNS ?= 2000

.PHONY: all deps configure build run test test-plain test-sanitize test-fuzz fuzz fuzz-build bench clean

all: build

deps:
	scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run-main $(BUILD)

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(BUILD_SAN)/build.ninja: | deps
	cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DHX_SANITIZE=ON -DHX_BENCH=OFF

test-sanitize: $(BUILD_SAN)/build.ninja
	cmake --build $(BUILD_SAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS)

# The fuzz targets, built with clang (libFuzzer) under the sanitizers. Each runs with a fixed
# seed and a fixed number of runs: name:max_len:divisor of FUZZ_RUNS (the effects filter's
# inputs each build and render a whole filter). The verifier's leak check runs after every
# input in the targets themselves; LeakSanitizer checks at exit.
FUZZ_TARGETS = effect_filter:160:2 property_sets:256:1 filter_data:8192:1 \
               dolby_headphone_block:8192:1 registry:512:1 zw_file:512:1
FUZZ_FLAGS = -seed=1 -len_control=0 -detect_leaks=0 -timeout=60

$(BUILD_FUZZ)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DHX_FUZZ=ON -DHX_SANITIZE=ON -DHX_BENCH=OFF -DHX_TESTS=OFF

fuzz-build: $(BUILD_FUZZ)/build.ninja
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz_all

# FUZZ_FRESH=1 starts every corpus from the committed seeds alone.
define run-fuzzers
	@set -e; for t in $(FUZZ_TARGETS); do \
	  name=$${t%%:*}; rest=$${t#*:}; len=$${rest%%:*}; runs=$$(( $(FUZZ_RUNS) / $${rest#*:} )); \
	  corpus=$(BUILD_FUZZ)/corpus/$$name; \
	  if [ "$(1)" = 1 ]; then rm -rf $$corpus; fi; mkdir -p $$corpus; \
	  seeds=; if [ -d fuzz/$$name/corpus ]; then seeds=fuzz/$$name/corpus; fi; \
	  echo "fuzz_$$name: $$runs runs"; \
	  $(BUILD_FUZZ)/fuzz/fuzz_$$name -runs=$$runs -max_len=$$len $(FUZZ_FLAGS) $$corpus $$seeds \
	    > $(BUILD_FUZZ)/fuzz_$$name.log 2>&1 || { tail -60 $(BUILD_FUZZ)/fuzz_$$name.log; exit 1; }; \
	done
endef

test-fuzz: fuzz-build
	$(call run-fuzzers,1)

fuzz: fuzz-build
	$(call run-fuzzers,$(FUZZ_FRESH))

test: test-plain test-sanitize
	$(MAKE) test-fuzz

bench: build
	scripts/run-bench $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ)
