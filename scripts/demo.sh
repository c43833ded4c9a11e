#!/usr/bin/env bash
# The main job: makes a self-extracting file from the bundled sample folder
# and runs it under Wine like a user would: the dialog comes up, Unzip is
# pressed, the files land in a folder and are compared with the sample.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/demo
rm -rf "$out"
mkdir -p "$out"
build/bin/sfxbuild -o "$out/greetings.exe" --caption "Greetings" \
    --info "The Tarsel Self-Extractor demo, built by sfxbuild." samples/greetings
echo "demo: built $out/greetings.exe"
exec python3 tests/e2e/demo.py "$out/greetings.exe" samples/greetings "$out"
