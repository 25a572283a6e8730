# The two commands of the README: `make run` and `make test`. Both install what is missing first.
PRESET ?= release
BUILD  := build/$(PRESET)
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup configure build run test sanitize bench fuzz icons format format-check clean

all: build

setup:
	@scripts/setup

configure: setup
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-kestrin $(BUILD)

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

sanitize:
	@$(MAKE) --no-print-directory PRESET=sanitize test

bench: build
	@scripts/bench $(BUILD)

fuzz: setup
	@scripts/fuzz

# Rewrites res/kestrin.ico from the pixel art; commit the result.
icons: configure
	@cmake --build $(BUILD) --target kestrin-ico
	@$(BUILD)/tools/kestrin-ico res/kestrin.ico

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check: setup
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	@rm -rf build
