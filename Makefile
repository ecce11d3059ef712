# The two commands of the README:
#   make run   installs what is missing, builds what the main job needs, and runs it
#   make test  installs what is missing, then
#              - the optimised build ($(BUILD), g++ Release): product libraries, tools and
#                benchmarks, with the tools' tests and a smoke run of every benchmark;
#              - the sanitizer build ($(BUILD_SAN), clang with AddressSanitizer,
#                UndefinedBehaviorSanitizer and libFuzzer's coverage): every test program, the
#                tools' tests, then each fuzz target of the same tree for a short fixed run.
#   make fuzz  runs the fuzz targets longer: FUZZ_RUNS=... per target, keeping the corpus
#   make fuzz-speed  prints each fuzz target's executions per second
# docs/build.md gives what each stage costs and how to measure it.
JOBS ?= $(shell nproc)
BUILD ?= build
BUILD_SAN ?= build-san
FUZZ_RUNS ?= 2000
# Source files per unity source of the two builds of `make test`: 0 compiles each library and
# each test program as one source, which costs a clean build the least (docs/build.md). A
# smaller batch rebuilds less after a one-file change: configure with UNITY_BATCH=8.
UNITY_BATCH ?= 0
# What the main job runs.
RUN_TARGETS = hx70-render hx70-sim

.PHONY: all deps configure build run test test-plain sanitize-build test-sanitize test-fuzz fuzz fuzz-speed \
        fuzz-build bench configs measure clean

all: build

deps:
	scripts/install-deps

# The optimised build holds no unit test program: those run in the sanitizer build.
$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DHX_UNIT_TESTS=OFF \
	  -DHX_UNITY_BATCH=$(UNITY_BATCH)

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)
	scripts/run-main $(BUILD)

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# One clang tree for the unit tests and the fuzz targets: every library is compiled once with
# both sanitizers and libFuzzer's coverage (fuzzer-no-link), the test programs and the fuzz
# targets link the same libraries. -g1 keeps the line tables the sanitizers' reports need and
# little else; the tests' own code compiles at -O0 (it runs little and compiles much), the
# libraries it calls at -O1.
$(BUILD_SAN)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DHX_TEST_FLAGS=-O0 -DHX_SANITIZE=ON -DHX_FUZZ=ON \
	  -DHX_BENCH=OFF -DHX_UNITY_BATCH=$(UNITY_BATCH) -DHX_TEST_UNITY_BATCH=$(UNITY_BATCH)

sanitize-build: $(BUILD_SAN)/build.ninja
	cmake --build $(BUILD_SAN) -j $(JOBS)

test-sanitize: sanitize-build
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS)

# The fuzz targets of the sanitizer build. Each runs with a fixed seed and a fixed number of
# runs: name:max_len:divisor of FUZZ_RUNS (the effects filter's
# inputs each build and render a whole filter; those of the panel target each build, draw and
# drive a whole panel). The verifier's leak check runs after every input in the targets
# themselves; libFuzzer's leak check after every input that kept memory, and an input that
# keeps memory on a second run too ends the run (fuzz/common/HeapBalance.cpp), so that
# libFuzzer never turns that check off; LeakSanitizer checks at exit.
FUZZ_TARGETS =
FUZZ_TARGETS += effect_filter:160:2
FUZZ_TARGETS += property_sets:256:1
FUZZ_TARGETS += effect_settings:512:8
FUZZ_TARGETS += filter_data:8192:1
FUZZ_TARGETS += dolby_headphone_block:8192:1
FUZZ_TARGETS += registry:512:1
FUZZ_TARGETS += zw_file:512:1
FUZZ_TARGETS += mac_common:4096:1
FUZZ_TARGETS += ini_profile:4096:1
FUZZ_TARGETS += win32_paths:256:1
FUZZ_TARGETS += win32_resources:12288:2
FUZZ_TARGETS += qrt_block_settings:1024:2
FUZZ_TARGETS += ks_requests:1024:1
FUZZ_TARGETS += ks_ioctl:2048:8
FUZZ_TARGETS += ks_ioctl_win8:2048:8
FUZZ_TARGETS += xml_reader:4096:1
FUZZ_TARGETS += skin_values:512:1
FUZZ_TARGETS += layout_markup:6144:4
FUZZ_TARGETS += text_box:2048:1
FUZZ_TARGETS += mac_plist:4096:1
FUZZ_TARGETS += mac_shell_script:512:2
FUZZ_TARGETS += mac_keyed_archive:4096:1
FUZZ_TARGETS += mac_ipc_message:4096:1
FUZZ_TARGETS += mac_interface:4096:1
FUZZ_TARGETS += mac_hsx:4096:1
FUZZ_TARGETS += mac_device_lookup:4096:1
FUZZ_TARGETS += qrt_declarations:1024:2
FUZZ_TARGETS += qrt_engine:600:8
FUZZ_TARGETS += image_files:8192:1
FUZZ_TARGETS += usb_descriptors:2048:1
FUZZ_TARGETS += usb_headset_plug:2048:8
FUZZ_TARGETS += usb_descriptor_file:8192:1
FUZZ_TARGETS += gpio_rewrite:2048:1
FUZZ_TARGETS += uac_replies:1024:2
FUZZ_TARGETS += driver_link_replies:4096:4
FUZZ_TARGETS += device_info_document:4096:10
FUZZ_TARGETS += vendor_replies:1024:16
FUZZ_TARGETS += stream_formats:1024:1
FUZZ_TARGETS += iso_capture:4096:1
FUZZ_TARGETS += iso_render:4096:1
FUZZ_TARGETS += mac_hvset_packet:4096:1
FUZZ_TARGETS += spherical_base:2048:2
FUZZ_TARGETS += mac_hal_request:2048:1
FUZZ_TARGETS += ini_import:8192:2
FUZZ_TARGETS += fx_property_store:512:1
FUZZ_TARGETS += com_registrar:512:4
FUZZ_TARGETS += eq_profile_file:4096:1
FUZZ_TARGETS += panel_refresh:256:500
FUZZ_TARGETS += mac_property_hooks:1024:1
FUZZ_TARGETS += asio_ioctl:1024:2
FUZZ_TARGETS += cplext_offering:512:4
FUZZ_TARGETS += cplext_dialogs:512:8
FUZZ_TARGETS += cplext_dts:512:24
FUZZ_TARGETS += topology_properties:512:2
FUZZ_TARGETS += wave_filter:1024:1
FUZZ_TARGETS += mac_descriptor_blob:2048:1
FUZZ_TARGETS += asio_ini_guid:512:1
FUZZ_TARGETS += profile_document:4096:10
FUZZ_TARGETS += information_file:2048:1
FUZZ_TARGETS += language_setting:512:4
FUZZ_TARGETS += wav_file:1024:1
FUZZ_TARGETS += command_line:512:1
FUZZ_TARGETS += test_tone:1024:1
FUZZ_TARGETS += mac_render_samples:1024:32
FUZZ_FLAGS = -seed=1 -len_control=0 -timeout=60

fuzz-build: $(BUILD_SAN)/build.ninja
	cmake --build $(BUILD_SAN) -j $(JOBS) --target fuzz_all

# FUZZ_FRESH=1 starts every corpus from the committed seeds alone.
# The targets run side by side, JOBS at a time; a failing one prints its log's end.
define run-fuzzers
	@printf '%s\n' $(FUZZ_TARGETS) | FUZZ_FRESH=$(1) FUZZ_RUNS=$(FUZZ_RUNS) FUZZ_FLAGS="$(FUZZ_FLAGS)" \
	  xargs -P $(JOBS) -I{} scripts/run-fuzzer $(BUILD_SAN) {}
endef

test-fuzz: fuzz-build
	$(call run-fuzzers,1)

fuzz: fuzz-build
	$(call run-fuzzers,$(FUZZ_FRESH))

# The executions per second of every fuzz target (FUZZ_SECONDS each, one at a time).
FUZZ_SECONDS ?= 20
fuzz-speed: fuzz-build
	scripts/fuzz-speed $(BUILD_SAN) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

test: test-plain test-sanitize
	$(MAKE) test-fuzz

bench: build
	scripts/run-bench $(BUILD)

# Every build type with both compilers, warnings as errors (docs/build.md).
configs: | deps
	scripts/build-configs

# The stages of `make test` on a clean clone, each with its CPU and wall time (docs/build.md);
# TWO_CORE=1 measures them as CI's smallest machine runs them, on two processors.
measure: | deps
	scripts/measure-build $(if $(TWO_CORE),--two-core,$(JOBS))

clean:
	rm -rf $(BUILD) $(BUILD_SAN)
