# SPDX-License-Identifier: MIT
# Two entry points for a fresh Debian machine: `make run` and `make test`.
PRESET ?= release
ARGS ?=
# Seconds each fuzz target runs for in `make test` and `make fuzz`.
FUZZ_SECONDS ?= 180
# Hours of main scene in `make soak` (the test suite runs one).
SOAK_HOURS ?= 12

# Where `make install` puts the program (bin/, share/man/man6/, share/applications/ ...).
PREFIX ?= /usr/local

.PHONY: deps build run install package test test-suite test-asan test-tsan test-web fuzz soak golden-refresh bench web serve web-speed ci clean

deps:
	./scripts/install-deps

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

run: build
	./build/$(PRESET)/mode13 $(ARGS)

install: build
	cmake --install build/$(PRESET) --prefix $(PREFIX)

# A Debian package in build/<preset>/: apt install ./build/release/mode13_*.deb
package: build
	cd build/$(PRESET) && cpack

# The whole proof: the suite, the suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# the real-time paths under ThreadSanitizer, the fuzz targets for a bounded time, and the web page
# in headless Chromium.
test: test-suite test-asan test-tsan fuzz test-web

test-suite: build
	ctest --preset $(PRESET)

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan

test-web: web
	ctest --preset web

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	./scripts/ci-fuzz $(FUZZ_SECONDS)

soak: build
	MODE13_SOAK_HOURS=$(SOAK_HOURS) ./build/$(PRESET)/tests/mode13_tests --gtest_filter='Soak.*'

# Rewrites tests/golden/digest.txt from the fixed run (the test fails on purpose when it does)
# and shows what changed; commit the file with the reason for the change.
golden-refresh: build
	@MODE13_GOLDEN_REFRESH=1 ./build/$(PRESET)/tests/mode13_tests --gtest_filter='Golden.*' \
	  >build/golden-refresh.log 2>&1; \
	  grep -q 'golden digest rewritten' build/golden-refresh.log || { cat build/golden-refresh.log; exit 1; }
	@git --no-pager diff --stat -- tests/golden/digest.txt
	@echo "tests/golden/digest.txt rewritten: commit it with the reason"

# The web page in build/web/ (index.html, mode13.js, mode13.wasm, audio_worklet.js): the core
# compiled by Emscripten; the build-time tools come from the native release build.
web: deps
	cmake --preset release
	cmake --build --preset release --target asset_compiler font_converter
	cmake --preset web
	cmake --build --preset web

# Serves the page on this machine only.
serve: web
	@echo "mode13 in a browser: http://127.0.0.1:8013/ (Ctrl+C ends serving)"
	python3 -m http.server 8013 --bind 127.0.0.1 --directory build/web

# The golden run in the page against the native headless run, as a ratio.
web-speed: web build
	python3 web/check_page.py speed build/web build/release/mode13

bench: build
	@test -x build/$(PRESET)/bench/mode13_bench || { echo "make bench: build/$(PRESET)/bench/mode13_bench was" \
	  "not built: the benchmarks need Google Benchmark and libxmp (libbenchmark-dev and libxmp-dev;" \
	  "scripts/install-deps installs them) and a preset that builds them (release does)" >&2; exit 1; }
	./scripts/record-speed build/$(PRESET)/mode13 build/$(PRESET)/record-figures.txt
	./scripts/terminal-fps build/$(PRESET)/mode13 200 60 build/$(PRESET)/record-figures.txt
	./scripts/window-cpu build/$(PRESET)/mode13 build/$(PRESET)/record-figures.txt
	MODE13_BENCH_FIGURES=build/$(PRESET)/record-figures.txt ./build/$(PRESET)/bench/mode13_bench

clean:
	rm -rf build
