# Quillmere: `make run` builds and starts the app, `make test` builds and runs every test layer.
# Both install what is missing first (scripts/install-deps.sh).
SHELL := /bin/bash
ROOT := $(CURDIR)
export PATH := $(ROOT)/.tools/node/bin:$(PATH)

BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CONFIGURE = cmake -S . -G Ninja -DQUILLMERE_WERROR=ON $(CMAKE_FLAGS)

.PHONY: all deps build build-asan run test test-unit test-asan test-host test-page test-app bench package format format-check \
  test-clean-install release test-release

all: build

deps:
	@./scripts/install-deps.sh

build: deps
	@$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	@$(CONFIGURE) -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUILLMERE_SANITIZE=ON \
	  -DQUILLMERE_BUILD_GUI=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

run: build
	./$(BUILD)/quillmere $(ARGS)

# Every layer: formatting, C++ tests, host script tests, the real app, then the C++ tests again
# built with ASan+UBSan (without the Qt window, whose tests run against the optimised build), and
# the core and command line cross-built for Windows and run under Wine.
test: format-check test-unit test-host test-page test-app test-asan test-windows
	@echo "All tests passed."

test-unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE no-sanitize

test-host: deps
	node --test --test-concurrency=2 'tests/host/*.test.mjs'

# The page files in Debian's Chromium (playwright-core from tests/package.json, no browser download)
# against a test double of the shell's script API, served over loopback.
test-page: deps
	PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 node --test --test-concurrency=1 'tests/page/*.test.mjs'

# The real executable under a virtual X server and a private session bus; each test gives the app a
# private HOME and XDG folders, QTWEBENGINE_DISABLE_SANDBOX=1 and a loopback debugging port.
test-app: build
	QUILLMERE_EXE=$(ROOT)/$(BUILD)/quillmere xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" dbus-run-session -- \
	  node --test --test-concurrency=1 'tests/app/*.test.mjs'

# The Qt-free core, its tests and the command line cross-built for Windows (mingw-w64) and run
# under Wine, with the Windows Node for the PDF host (scripts/test-windows.sh).
WINDOWS_BUILD ?= build-windows
.PHONY: test-windows
test-windows: build
	./scripts/test-windows.sh $(BUILD) $(WINDOWS_BUILD) $(JOBS)

# The Windows installer (NSIS, made on Debian with makensis): an optimised Windows build of the
# program in $(WINDOWS_PACKAGE_BUILD), packaged by scripts/package-windows.sh with the PDF host,
# its packages and the Windows Node into $(WINDOWS_PACKAGE_BUILD)/packages.
WINDOWS_PACKAGE_BUILD ?= build-windows-package
.PHONY: package-windows
package-windows: build
	JOBS=$(JOBS) ./scripts/build-windows.sh $(BUILD) $(WINDOWS_PACKAGE_BUILD)
	./scripts/package-windows.sh --build $(WINDOWS_PACKAGE_BUILD)

bench: build
	./bench/run.sh $(BUILD)

# Release artifacts in $(BUILD)/packages: the self-extracting installer (.sh) and the .deb (the
# Windows installer: make package-windows).
package: build
	@cmake --build $(BUILD) --target package

# A release ready to upload (see README, "Publishing a release"): a release build in
# $(RELEASE_BUILD), its packages signed with minisign and the release description in $(OUT).
#   make release BASE=https://example.org/quillmere KEY=~/keys/quillmere.key VERSION=1.0.21
RELEASE_BUILD ?= build-release
release: deps
	@if [ -z "$(BASE)" ] || [ -z "$(KEY)" ] || [ -z "$(VERSION)" ]; then \
	  echo "usage: make release BASE=https://… KEY=…/quillmere.key VERSION=x.y.z [PUB=…] [OUT=…]"; \
	  exit 2; fi
	JOBS=$(JOBS) ./scripts/release.sh --base "$(BASE)" --key "$(KEY)" --version "$(VERSION)" \
	  --build "$(RELEASE_BUILD)" $(if $(PUB),--pub "$(PUB)") $(if $(OUT),--out "$(OUT)")

# The update path end to end on two release builds made in $(RELEASE_TEST_BUILD) with a test key
# (tests/release/): not part of `make test`. Needs root for the test's private mount namespace.
RELEASE_TEST_BUILD ?= build-release-test
test-release: deps
	QUILLMERE_RELEASE_TEST_BUILD=$(ROOT)/$(RELEASE_TEST_BUILD) JOBS=$(JOBS) \
	  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" dbus-run-session -- \
	  node --test --test-concurrency=1 'tests/release/*.test.mjs'

# The .deb in a bare Debian 12 root made with debootstrap (downloads from the Debian registry;
# needs root): installed with apt-get, `quillmere preview` run there, then removed without a trace.
test-clean-install: package
	@./scripts/install-deps.sh clean-install
	./scripts/check-clean-install.sh $(BUILD)

# C++ with clang-format; JavaScript with Prettier (pinned in tests/package.json, settings in
# .prettierrc) over every JavaScript file of ours in the tree (vendored files keep their own form).
PRETTIER := tests/node_modules/.bin/prettier
PRETTIER_FILES = $(shell git ls-files 'app/*.js' 'app/*.mjs' 'tests/*.js' 'tests/*.mjs' \
  'bench/*.mjs' 'scripts/*.mjs' | grep -v '/vendor/')

format: deps
	@git ls-files '*.cpp' '*.h' | xargs -r clang-format -i
	@$(PRETTIER) --log-level warn --write $(PRETTIER_FILES)

format-check: deps
	@git ls-files '*.cpp' '*.h' | xargs -r clang-format --dry-run --Werror
	@$(PRETTIER) --log-level warn --check $(PRETTIER_FILES)

# Fuzzing: the parsers of outside input (tests/fuzz/) built with clang, libFuzzer, ASan and UBSan
# in $(FUZZ_BUILD), each run for FUZZ_SECONDS. Crashing inputs are saved in tests/fuzz/corpus/,
# whose files every test build replays (ctest label fuzz). FUZZ_TARGETS picks some of them.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=

.PHONY: fuzz fuzz-build

fuzz-build:
	@./scripts/install-deps.sh fuzz
	@cmake -S . -G Ninja -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUILLMERE_WERROR=ON \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DQUILLMERE_SANITIZE=ON \
	  -DQUILLMERE_FUZZ=ON -DQUILLMERE_BUILD_GUI=OFF \
	  -DCMAKE_CXX_FLAGS="-O1 -fsanitize=fuzzer-no-link -D_GLIBCXX_ASSERTIONS" $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) ./tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_TARGETS)
