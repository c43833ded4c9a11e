# Top-level driver: two CMake builds, the native one (tools, host core,
# tests) and the 32-bit Windows one (stub, test driver), results in build/bin.
HOST := build/host
HOST32 := build/host32
WIN := build/win
BIN := build/bin
JOBS ?= $(shell nproc)

.PHONY: all setup host host32 win test unit e2e demo screenshots bench32 bench-wine clean

all: win

setup:
	@./scripts/setup.sh

host: setup
	@cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
	    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
	@cmake --build $(HOST) -j $(JOBS)
	@mkdir -p $(BIN)
	@for t in sfxbuild stubpatch packres mkicon; do \
	    if [ -f $(HOST)/bin/$$t ]; then cp $(HOST)/bin/$$t $(BIN)/; fi; done

# The core built 32-bit for Linux, as the stub runs it (the stub's flags:
# no position-independent code), for its unit tests, fuzz replay and
# benchmarks.  Where the kernel runs no 32-bit programs, ctest runs them
# under qemu-i386-static.
# The host layer's file pointers are 64-bit, as Windows' are.
FLAGS_32BIT := -m32 -fno-pie -D_FILE_OFFSET_BITS=64
RUNS_32BIT := $(shell /lib/ld-linux.so.2 --help >/dev/null 2>&1 && echo yes)
EMULATOR_32BIT := $(if $(RUNS_32BIT),,$(shell command -v qemu-i386-static))
host32: host
	@cmake -S . -B $(HOST32) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
	    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS="$(FLAGS_32BIT)" -DCMAKE_C_FLAGS="$(FLAGS_32BIT)" \
	    -DCMAKE_EXE_LINKER_FLAGS="-m32 -no-pie" -DHOST_TOOLS=$(abspath $(HOST)/bin) \
	    -DCMAKE_CROSSCOMPILING_EMULATOR="$(EMULATOR_32BIT)" >/dev/null
	@cmake --build $(HOST32) -j $(JOBS)

# The toolchain file is read only when a build folder is first configured;
# given again, CMake warns that it went unused.
win: host
	@cmake -S . -B $(WIN) $(if $(wildcard $(WIN)/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake) \
	    -DHOST_TOOLS=$(abspath $(HOST)/bin) -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	@cmake --build $(WIN) -j $(JOBS)
	@for t in stub.exe driver.exe probe.exe recorder.exe floor.exe; do \
	    if [ -f $(WIN)/bin/$$t ]; then cp $(WIN)/bin/$$t $(BIN)/; fi; done

# The unit tests build self-extracting files from the real stub.  Built
# 32-bit, the tests of the code whose behaviour depends on the word size
# run (the decoders, the ciphers, their fuzz corpora): under qemu the whole
# suite would take several times as long.
TESTS_32BIT := ^(Inflate|Table|Lzma|Aes|Decrypt)Test[.]|^Crypto[.]|^fuzz_
unit: win host32
	@cd $(HOST) && ctest --output-on-failure -j $(JOBS)
	@cd $(HOST32) && ctest --output-on-failure -j $(JOBS) -R "$(TESTS_32BIT)"

e2e: win
	@python3 tests/e2e/run.py

test: unit e2e

demo: win
	@./scripts/demo.sh

# The README's pictures (docs/*.png), taken in Wine's virtual desktop.
screenshots: win
	@python3 tests/e2e/screenshots.py docs

# The 32-bit benchmarks, in build/host32/bin (docs/benchmarks.md).
bench32: host32

# The stub under Wine beside Win32 unzip.exe and unzipsfx.exe (run by hand:
# the first run builds them from Debian's unzip source package into
# build/bench-wine). BENCH_WINE="--mb 60" for a smaller real archive.
bench-wine: win
	@python3 bench/bench_wine.py $(BENCH_WINE)

clean:
	rm -rf build
