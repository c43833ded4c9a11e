# Top-level driver: two CMake builds, the native one (tools, host core,
# tests) and the 32-bit Windows one (stub, test driver), results in build/bin.
HOST := build/host
WIN := build/win
BIN := build/bin
JOBS ?= $(shell nproc)

.PHONY: all setup host win test unit e2e demo screenshots bench-wine clean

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

# The toolchain file is read only when a build folder is first configured;
# given again, CMake warns that it went unused.
win: host
	@cmake -S . -B $(WIN) $(if $(wildcard $(WIN)/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake) \
	    -DHOST_TOOLS=$(abspath $(HOST)/bin) -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	@cmake --build $(WIN) -j $(JOBS)
	@for t in stub.exe driver.exe probe.exe recorder.exe floor.exe; do \
	    if [ -f $(WIN)/bin/$$t ]; then cp $(WIN)/bin/$$t $(BIN)/; fi; done

# The unit tests build self-extracting files from the real stub.
unit: win
	@cd $(HOST) && ctest --output-on-failure -j $(JOBS)

e2e: win
	@python3 tests/e2e/run.py

test: unit e2e

demo: win
	@./scripts/demo.sh

# The README's pictures (docs/*.png), taken in Wine's virtual desktop.
screenshots: win
	@python3 tests/e2e/screenshots.py docs

# The stub under Wine beside Win32 unzip.exe and unzipsfx.exe (run by hand:
# the first run builds them from Debian's unzip source package into
# build/bench-wine). BENCH_WINE="--mb 60" for a smaller real archive.
bench-wine: win
	@python3 bench/bench_wine.py $(BENCH_WINE)

clean:
	rm -rf build
