# The two commands: `make run` builds and plays, `make test` builds and runs every test.
# Each target first installs what it needs and is missing (scripts/install-deps, one kind of
# work at a time): `make` and `make run` only the compiler, CMake and the libraries' headers.
JOBS ?= $(shell nproc)
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

.PHONY: all build run test test-sanitizers lint bench bench-build clean windows test-windows \
	fuzz install package package-windows test-windows-soak screenshot arm64 test-arm64 \
	package-arm64 test-setup test-modern

all: build

# build/ holds the program alone when first configured; `make test` and `make bench` turn
# their parts on there, whichever target configured it.
build:
	@scripts/install-deps --build
	@test -f build/CMakeCache.txt || cmake --preset default
	cmake --build --preset default

run: build
	./build/thwack

test: build
	@scripts/install-deps --test
	cmake -S . -B build -DTHWACK_TESTS=ON
	cmake --build --preset default
	ctest --preset default -j $(JOBS)
	$(MAKE) --no-print-directory test-sanitizers

# Installs the program, its manual page and its README under PREFIX, inside DESTDIR when
# that is given: make install DESTDIR=/tmp/stage PREFIX=/usr
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

# The Debian package: build/thwack_<version>_<arch>.deb.
package: build
	@scripts/install-deps --package
	cmake --build --preset default --target package

# The picture at the top of the README: the real program in an 80x24 pseudo-terminal.
screenshot: build
	@scripts/install-deps --test
	scripts/with-sound-server tools/screenshot build/thwack doc/screenshot.png

# Unit tests under ASan+UBSan; the threaded tests (label "threads") under TSan.
test-sanitizers:
	@scripts/install-deps --test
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

# The Windows soak under Wine: 2,000 hits into a null sink. Not part of test-windows: Wine's
# PulseAudio driver leaves gaps of its own in the sink on this kind of machine, with any
# fill of the program's.
test-windows-soak: windows
	scripts/with-wine ctest --test-dir build-windows -L soak --output-on-failure

# The Windows zip: build-windows/thwack-<version>-windows-x86_64.zip.
package-windows: windows
	cmake --build --preset windows --target package

# The arm64 Linux program, cross-built with g++-aarch64-linux-gnu: build-arm64/thwack.
arm64:
	@scripts/install-deps --arm64
	@test -f build-arm64/CMakeCache.txt || cmake --preset arm64
	cmake --build --preset arm64

# Its tests, run under qemu-user (qemu-aarch64): the unit tests, the mixer's digests, the
# program in pseudo-terminals with real sound, the package. Not the soak or the sanitizers.
test-arm64: arm64
	ctest --preset arm64 -j $(JOBS)

# The arm64 Debian package: build-arm64/thwack_<version>_arm64.deb.
package-arm64: arm64
	cmake --build --preset arm64 --target package

# The fuzz targets, each run for FUZZ_SECONDS from the seeds in fuzz/corpus/. What they
# learn stays in build-fuzz/corpus/; a crashing input is kept as build-fuzz/crash-*.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := key_parser:4096 mp3:16384
fuzz:
	@scripts/install-deps --fuzz
	@test -f build-fuzz/CMakeCache.txt || cmake --preset fuzz
	cmake --build --preset fuzz
	@set -e; for entry in $(FUZZ_TARGETS); do \
	  name=$${entry%%:*}; max_len=$${entry##*:}; \
	  mkdir -p build-fuzz/corpus/$$name; \
	  echo "== fuzz_$$name for $(FUZZ_SECONDS) s"; \
	  build-fuzz/fuzz/fuzz_$$name -max_total_time=$(FUZZ_SECONDS) -max_len=$$max_len \
	    -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
	    -artifact_prefix=build-fuzz/crash-$$name- \
	    build-fuzz/corpus/$$name fuzz/corpus/$$name >build-fuzz/$$name.log 2>&1 \
	    || { tail -n 60 build-fuzz/$$name.log; exit 1; }; \
	  grep -E '^#[0-9]+[[:space:]]+DONE' build-fuzz/$$name.log; \
	done

# House style and static analysis: every C++ file formatted, the program's sources
# clang-tidy clean (warnings are errors there).
lint: build
	@scripts/install-deps --lint
	git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror
	run-clang-tidy -quiet -p build 'src/' > build/clang-tidy.log 2>&1 || { cat build/clang-tidy.log; exit 1; }

# The benchmarks, built beside the program in build/; bench-build only builds them.
bench-build: build
	@scripts/install-deps --bench
	cmake -S . -B build -DTHWACK_BENCH=ON
	cmake --build --preset default

bench: bench-build
	@for b in build/bench/*/bench_*; do echo "== $$b"; $$b; done

# The set-up itself, in fresh Debian 12 roots whose users run PipeWire, or PulseAudio
# (debootstrap from the mirror this machine's apt names; needs root and a few minutes): `make`
# installs no sound server or test tool there, and `make test`'s set-up leaves the servers it
# adds off and the one that was there as it was.
test-setup:
	@scripts/install-deps --test-setup
	tests/setup/fresh_root_test.sh

# The program, its tests and its package, built here, on Debian 13 (PipeWire 1.4, WirePlumber
# 0.5, pipewire-pulse and Wine 10) in a fresh root from the same mirror: the PipeWire tests,
# the soak among them, the Windows program's tests and the package (needs root; about seven
# minutes once the builds are made, most of it the soak and Wine).
test-modern: windows
	@scripts/install-deps --test --test-setup
	cmake -S . -B build -DTHWACK_TESTS=ON
	cmake --build --preset default
	cmake --build --preset default --target package
	tests/setup/modern_root_test.sh

clean:
	rm -rf build build-asan build-tsan build-windows build-windows-deps build-fuzz build-arm64
