# The two commands of the README: `make run` and `make test`. Each installs the Debian packages it
# needs first (scripts/setup --for TARGET, whose table says which; KESTRIN_SETUP=0 skips that),
# and only those. PRESET=ci builds with warnings as errors and runs the tests with CI=true.
PRESET ?= release
BUILD  := build/$(PRESET)
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)

# Warnings as errors come from the ci presets alone, never from the environment.
ifdef KESTRIN_CI
$(error KESTRIN_CI no longer changes a build: use make test PRESET=ci (warnings as errors, tests with CI=true), or .ci/run)
endif

.PHONY: all setup configure build run test sanitize package bench fuzz windows icons web format format-check clean

all: build

setup:
	@scripts/setup --for test

configure: setup
	@cmake --preset $(PRESET) -DKESTRIN_TESTS_IF_FOUND=OFF >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program: the test suites are built when GoogleTest is there, never required.
run:
	@scripts/setup --for run
	@cmake --preset $(PRESET) -DKESTRIN_TESTS_IF_FOUND=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target kestrin
	@scripts/run-kestrin $(BUILD)

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

# The Windows program and its zip: build/windows/app/kestrin.exe, build/windows/kestrin-*.zip.
windows:
	@scripts/setup --for windows
	@test -f build/windows/CMakeCache.txt || cmake --preset windows >/dev/null
	@cmake --build build/windows -j $(JOBS)
	@cmake --build build/windows --target package

sanitize:
	@$(MAKE) --no-print-directory PRESET=sanitize test

# The Debian package of the programs, in build/<preset>/packages/.
package:
	@scripts/setup --for package
	@cmake --preset $(PRESET) -DKESTRIN_TESTS_IF_FOUND=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target kestrin kestrin-snapshot kestrin_icon_files \
		kestrin_doc_files
	@cd $(BUILD) && cpack

bench:
	@scripts/setup --for bench
	@cmake --preset $(PRESET) -DKESTRIN_TESTS_IF_FOUND=ON >/dev/null
	@scripts/bench $(BUILD)

fuzz:
	@scripts/setup --for fuzz
	@scripts/fuzz

# Rewrites res/kestrin.ico from the pixel art; commit the result.
icons: configure
	@cmake --build $(BUILD) --target kestrin-ico
	@$(BUILD)/tools/kestrin-ico res/kestrin.ico

# The browser build: build/web/kestrin.html and explorer.html with their .js and .wasm, for any
# static web server.
web:
	@scripts/setup --for web
	@cmake --preset web >/dev/null
	@cmake --build --preset web -j $(JOBS)
	@echo "web: build/web/kestrin.html and explorer.html; serve them with: python3 -m http.server -d build/web 8000"

format:
	@scripts/setup --for format
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	@scripts/setup --for format
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	@rm -rf build
