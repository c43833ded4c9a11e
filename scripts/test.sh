#!/usr/bin/env bash
# Runs every test once the builds are done: the host unit tests and the
# Wine tests side by side. The Wine tests spend most of their time waiting
# on Wine's server and its emulated loader, the unit tests computing, so
# together they take little longer than the Wine tests alone. The unit
# tests' output follows the Wine tests'; the exit code is non-zero when
# either failed.
set -u
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
log=build/host/unit-tests.log
(cd build/host && ctest --output-on-failure -j "$jobs") > "$log" 2>&1 &
unit=$!
python3 tests/e2e/run.py
e2e=$?
wait "$unit"
unit_status=$?
echo
echo "host unit tests:"
cat "$log"
[ "$e2e" -eq 0 ] && [ "$unit_status" -eq 0 ]
