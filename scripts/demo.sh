#!/usr/bin/env bash
# The main job: makes a self-extracting file from the bundled sample folder
# and runs it under Wine like a user would: the dialog comes up, Unzip is
# pressed, the files land in a folder and are compared with the sample.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/demo
rm -rf "$out"
exec python3 tests/e2e/demo.py "$out"
