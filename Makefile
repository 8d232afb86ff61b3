# Every entry point of the project. `make run` and `make test` set up a fresh
# Debian 12 machine by themselves (scripts/bootstrap installs what is missing).
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: bootstrap build ui native node-deps test test-native test-asan test-ui \
        test-portal test-devhost test-host test-e2e portal run bench fuzz clean

bootstrap:
	@bash scripts/bootstrap

# The UI's build output (ui/dist) is embedded into the host, so it comes first.
ui: bootstrap
	@if [ -f ui/package.json ]; then scripts/npm-ci ui && (cd ui && npm run build); \
	 else echo "ui: no UI yet; the host embeds whatever ui/dist holds"; fi

node-deps: bootstrap
	@for d in devportal tools/devhost e2e; do \
	  if [ -f $$d/package.json ]; then scripts/npm-ci $$d || exit 1; fi; done

native: bootstrap ui
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

build: native node-deps

SUITES := test-native test-asan test-ui test-portal test-devhost test-host test-e2e

# Builds once, then runs every suite even when one fails, so that one failure
# does not hide the others; the exit status is non-zero if any failed.
test: build
	@failed=""; for suite in $(SUITES); do \
	  $(MAKE) --no-print-directory $$suite BUILT=1 || failed="$$failed $$suite"; done; \
	if [ -n "$$failed" ]; then echo "make test: failed:$$failed"; exit 1; fi; \
	echo "make test: every suite passed"

# Inside `make test` the build has already run; alone, each suite builds what it needs.
NEEDS_BUILD := $(if $(BUILT),,build)
NEEDS_UI := $(if $(BUILT),,ui)
NEEDS_NODE := $(if $(BUILT),,node-deps)

test-native: $(if $(BUILT),,native)
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) -LE host

# The same native suites under AddressSanitizer and UndefinedBehaviorSanitizer
# (the desktop host is left out: WebKitGTK itself is not built for ASan).
test-asan: bootstrap
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZORV_SANITIZE=ON -DZORV_BUILD_HOST=OFF
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS) -LE host

test-ui: $(NEEDS_UI)
	@if [ -f ui/package.json ]; then cd ui && npm test; else echo "test-ui: no UI yet"; fi

test-portal: $(NEEDS_NODE)
	@if [ -f devportal/package.json ]; then cd devportal && npm test; else echo "test-portal: no development portal yet"; fi

# The browser host against real Chromium and the real zorv-bridge-cli.
test-devhost: $(NEEDS_BUILD)
	@cd tools/devhost && npm test

# The real window under Xvfb.
test-host: $(NEEDS_BUILD)
	@if [ -f host/CMakeLists.txt ]; then ctest --test-dir $(BUILD) --output-on-failure -L host; \
	 else echo "test-host: no desktop host yet"; fi

test-e2e: $(NEEDS_BUILD)
	@if [ -f e2e/package.json ]; then cd e2e && npm test; else echo "test-e2e: no end-to-end journeys yet"; fi

portal: node-deps
	@if [ -f devportal/package.json ]; then cd devportal && npm start; else echo "portal: no development portal yet"; fi

run: build
	@bash scripts/run

bench: build
	@if [ -x bench/run ]; then bench/run; else echo "bench: no benchmarks yet"; fi

fuzz:
	@bash scripts/bootstrap fuzz
	@if [ -x scripts/fuzz ]; then scripts/fuzz; else echo "fuzz: no fuzzers yet"; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
