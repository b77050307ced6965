# Two entry points for a fresh Debian machine: `make run` and `make test`.
PRESET ?= release
ARGS ?=

.PHONY: deps build run test bench ci clean

deps:
	./scripts/install-deps

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

run: build
	./build/$(PRESET)/mode13 $(ARGS)

test: build
	ctest --preset $(PRESET)

bench: build
	./build/$(PRESET)/mode13_bench

clean:
	rm -rf build
