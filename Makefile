# Entry points: `make run` builds the program and what it plays (the
# translated game, our BIOS, the demo) and plays the demo cartridge; `make
# test` builds everything and runs every test (including a sanitizer build of
# the unit tests), with warnings as errors; `make bench` prints the benchmark
# figures; `make fuzz` builds the libFuzzer programs with clang and runs each
# for FUZZ_SECONDS (default 60); `make format` applies .clang-format to every C and C++ source and
# `make format-check` lists the files that are off.
BUILD_DIR ?= build
ASAN_DIR  ?= build-asan
FUZZ_DIR  ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS      ?= $(shell nproc)
ROM       ?=
BIOS      ?=
# ON or OFF sets GBAOSTREL_WERROR; empty leaves the build tree's setting
# (off in a new one). The test targets turn it on.
WERROR    ?=
# ON keeps only compressed line tables as debug information (a build tree of a
# few GB instead of many); empty leaves the tree's setting. The test targets
# turn it on.
COMPACT_DEBUG ?=

CMAKE_ARGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
ifneq ($(ROM),)
CMAKE_ARGS += -DGBAOSTREL_GAME_ROM=$(abspath $(ROM))
endif
ifneq ($(BIOS),)
CMAKE_ARGS += -DGBAOSTREL_GAME_BIOS=$(abspath $(BIOS))
endif

.PHONY: all setup configure build run test test-main test-asan bench fuzz format format-check clean

test test-main test-asan: WERROR = ON
test test-main test-asan: COMPACT_DEBUG = ON

all: build

setup:
	./scripts/setup-deps.sh

configure: setup
	cmake -S . -B $(BUILD_DIR) $(CMAKE_ARGS) $(if $(WERROR),-DGBAOSTREL_WERROR=$(WERROR)) \
	    $(if $(COMPACT_DEBUG),-DGBAOSTREL_COMPACT_DEBUG_INFO=$(COMPACT_DEBUG))

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target program
	./scripts/run-demo.sh $(BUILD_DIR)

test-main: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-asan: setup
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	    -DGBAOSTREL_SANITIZE=ON -DGBAOSTREL_UNIT_TESTS_ONLY=ON -DGBAOSTREL_BENCHMARKS=OFF \
	    $(if $(WERROR),-DGBAOSTREL_WERROR=$(WERROR)) \
	    $(if $(COMPACT_DEBUG),-DGBAOSTREL_COMPACT_DEBUG_INFO=$(COMPACT_DEBUG))
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS) -L unit --timeout 600

test: test-main test-asan

bench: build
	cmake --build $(BUILD_DIR) --target benchmarks
	./scripts/run-benchmarks.sh $(BUILD_DIR)

fuzz: setup
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DGBAOSTREL_FUZZ=ON -DGBAOSTREL_UNIT_TESTS_ONLY=ON -DGBAOSTREL_BENCHMARKS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	./scripts/run-fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

format:
	./scripts/format.sh

format-check:
	./scripts/format.sh --check

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)
