# Entry points: `make run` plays the demo cartridge, `make test` builds and runs
# every test (including a sanitizer build of the unit tests), `make bench`
# prints the benchmark figures.
BUILD_DIR ?= build
ASAN_DIR  ?= build-asan
JOBS      ?= $(shell nproc)
ROM       ?=
BIOS      ?=

CMAKE_ARGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
ifneq ($(ROM),)
CMAKE_ARGS += -DGBAOSTREL_GAME_ROM=$(abspath $(ROM))
endif
ifneq ($(BIOS),)
CMAKE_ARGS += -DGBAOSTREL_GAME_BIOS=$(abspath $(BIOS))
endif

.PHONY: all setup configure build run test test-main test-asan bench clean

all: build

setup:
	./scripts/setup-deps.sh

configure: setup
	cmake -S . -B $(BUILD_DIR) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./scripts/run-demo.sh $(BUILD_DIR)

test-main: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-asan: setup
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	    -DGBAOSTREL_SANITIZE=ON -DGBAOSTREL_UNIT_TESTS_ONLY=ON -DGBAOSTREL_BENCHMARKS=OFF
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS) -L unit --timeout 600

test: test-main test-asan

bench: build
	cmake --build $(BUILD_DIR) --target benchmarks
	./scripts/run-benchmarks.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
