# The two commands: `make run` builds and plays, `make test` builds and runs every test.
# Both install whatever is missing first.
JOBS ?= $(shell nproc)
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

.PHONY: all deps build run test test-sanitizers bench clean windows test-windows

all: build

deps:
	@scripts/install-deps

build: deps
	@test -f build/CMakeCache.txt || cmake --preset default
	cmake --build --preset default

run: build
	./build/thwack

test: build
	ctest --preset default -j $(JOBS)
	$(MAKE) --no-print-directory test-sanitizers

# Unit tests under ASan+UBSan; the threaded tests (label "threads") under TSan.
test-sanitizers: deps
	@test -f build-asan/CMakeCache.txt || cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan -j $(JOBS)
	@test -f build-tsan/CMakeCache.txt || cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan -j $(JOBS)

# The Windows program, cross-built with mingw-w64: build-windows/thwack.exe.
windows:
	@scripts/install-deps --windows
	@scripts/windows-deps
	@test -f build-windows/CMakeCache.txt || cmake --preset windows
	cmake --build --preset windows

# Its tests, run under Wine in the build's own Wine prefix.
test-windows: windows
	scripts/with-wine ctest --preset windows -j $(JOBS)

bench: build
	@for b in build/bench/*/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf build build-asan build-tsan build-windows build-windows-deps
