#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages.
# Safe to run again: it only installs what is missing.
set -euo pipefail

need=()
have() { command -v "$1" >/dev/null 2>&1; }
pkg_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

have i686-w64-mingw32-g++ || need+=(g++-mingw-w64-i686)
have cmake || need+=(cmake)
have make || need+=(make)
have g++ || need+=(g++)
have clang++ || need+=(clang)
have Xvfb || need+=(xvfb)
have zip || need+=(zip)
have unzip || need+=(unzip)
have import || need+=(imagemagick)
have python3 || need+=(python3)
pkg_installed zlib1g-dev || need+=(zlib1g-dev)
pkg_installed libgtest-dev || need+=(libgtest-dev)
pkg_installed libclang-rt-14-dev || need+=(libclang-rt-14-dev)
pkg_installed wine32:i386 || need+=(wine wine32:i386)
# The test bench's prefix is a 64-bit one: Wine's server and its system
# processes run as native programs, the stub as a 32-bit one beside them.
pkg_installed wine64 || need+=(wine64)
# Where the kernel does not run 32-bit programs itself, Wine's 32-bit loader
# runs under qemu's user-mode emulation (the test bench registers it).
if [ "$(uname -m)" = x86_64 ] && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    pkg_installed qemu-user-static || need+=(qemu-user-static)
fi

if [ ${#need[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
echo "setup: installing ${need[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
