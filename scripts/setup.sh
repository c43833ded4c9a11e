#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages.
# Safe to run again: it only installs what is missing.
set -euo pipefail

need=()
have() { command -v "$1" >/dev/null 2>&1; }
# A name without an architecture means the machine's own, or a package
# built for all architectures (fonts-wine, locales): an i386 package of the
# same name does not count.
pkg_installed() {
    local name=$1 arch=${1#*:} native
    native=$(dpkg --print-architecture)
    case $name in *:*) name=${name%%:*} ;; *) arch=$native ;; esac
    dpkg-query -W -f='${Status} ${Architecture}\n' "$name" 2>/dev/null |
        grep -Eq "^install ok installed ($arch|all)\$"
}

have i686-w64-mingw32-g++ || need+=(g++-mingw-w64-i686)
# make bench-wine unpacks a source package
have dpkg-source || need+=(dpkg-dev)
have cmake || need+=(cmake)
have make || need+=(make)
have g++ || need+=(g++)
have clang++ || need+=(clang)
have Xvfb || need+=(xvfb)
have zip || need+=(zip)
have unzip || need+=(unzip)
# sfxbuild's tests make Zstandard entries with the zstd program.
have zstd || need+=(zstd)
# The tests of AES encryption make and check archives with 7-Zip.
have 7z || need+=(p7zip-full)
# sfxbuild's tests take archives as bsdtar (Windows' tar.exe) and fastjar write them.
have bsdtar || need+=(libarchive-tools)
have fastjar || need+=(fastjar)
have import || need+=(imagemagick)
have python3 || need+=(python3)
pkg_installed zlib1g-dev || need+=(zlib1g-dev)
# sfxbuild re-compresses bzip2, LZMA, xz and Zstandard entries as Deflate.
pkg_installed libbz2-dev || need+=(libbz2-dev)
pkg_installed liblzma-dev || need+=(liblzma-dev)
pkg_installed libzstd-dev || need+=(libzstd-dev)
# and PPMd entries, which libarchive's reader decodes.
pkg_installed libarchive-dev || need+=(libarchive-dev)
# sfxbuild composes names to NFC and compares them as Windows does with ICU.
pkg_installed libicu-dev || need+=(libicu-dev)
# sfxbuild's tests sign a built file as a packager would.
have osslsigncode || need+=(osslsigncode)
have openssl || need+=(openssl)
# The benchmarks compare the decoder with libdeflate beside zlib.
pkg_installed libdeflate-dev || need+=(libdeflate-dev)
pkg_installed libgtest-dev || need+=(libgtest-dev)
# The core's tests, fuzz replay and benchmarks are built 32-bit too, as the
# stub runs (make host32); the kernel or qemu-i386-static runs them.
if [ "$(uname -m)" = x86_64 ]; then
    pkg_installed g++-multilib || need+=(g++-multilib)
    for p in zlib1g-dev libdeflate-dev liblzma-dev libgtest-dev; do
        pkg_installed "$p:i386" || need+=("$p:i386")
    done
fi
pkg_installed libclang-rt-14-dev || need+=(libclang-rt-14-dev)
pkg_installed wine32:i386 || need+=(wine wine32:i386)
# The test bench's prefix is a 64-bit one: Wine's server and its system
# processes run as native programs, the stub as a 32-bit one beside them.
pkg_installed wine64 || need+=(wine64)
# Wine's own fonts: Marlett draws the caption buttons of the screenshots.
pkg_installed fonts-wine || need+=(fonts-wine)
# A Japanese font, which Wine finds through fontconfig: make screenshots
# takes the dialog in Japanese too.
pkg_installed fonts-vlgothic || need+=(fonts-vlgothic)
# Where the kernel does not run 32-bit programs itself, Wine's 32-bit loader
# runs under qemu's user-mode emulation (the test bench registers it). It
# must be qemu 8 or later: older ones ignore MAP_FIXED_NOREPLACE, and Wine's
# address-space reservation then costs about a minute per process. Debian 12
# ships 7.2, so qemu-user-static alone comes from the backports suite.
qemu_major() { qemu-i386-static --version 2>/dev/null | sed -n 's/.*version \([0-9]*\).*/\1/p;q'; }
want_qemu=0
if [ "$(uname -m)" = x86_64 ]; then
    if have qemu-i386-static; then
        [ "$(qemu_major)" -ge 8 ] 2>/dev/null || want_qemu=1
    elif ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
        want_qemu=1
    fi
fi

# The Wine tests of names run the stub under code pages 932 and 1252, which
# Wine takes from a Japanese and an English locale; Wine creates names
# beyond ASCII only where the process's Unix locale exists.  The tests of
# the stub's own texts run it under a German and a Japanese UI language,
# which Wine takes from the locale too.
pkg_installed locales || need+=(locales)
locales_wanted=(ja_JP en_US de_DE)
missing_locales=()
for l in "${locales_wanted[@]}"; do
    locale -a 2>/dev/null | grep -qix "$l.utf8" || missing_locales+=("$l")
done

if [ ${#need[@]} -eq 0 ] && [ $want_qemu = 0 ] && [ ${#missing_locales[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" != 0 ]; then
    if ! have sudo; then
        what=("${need[@]}")
        [ $want_qemu = 0 ] || what+=("qemu-user-static (8 or later)")
        [ ${#missing_locales[@]} -eq 0 ] || what+=("the locales ${missing_locales[*]/%/.UTF-8}")
        echo "setup: missing ${what[*]}; run scripts/setup.sh as root to install them" >&2
        exit 1
    fi
    SUDO=sudo
fi

make_locales() {
    for l in "${missing_locales[@]}"; do
        $SUDO localedef -i "$l" -f UTF-8 "$l.UTF-8"
    done
}

if [ ${#need[@]} -eq 0 ] && [ $want_qemu = 0 ]; then
    make_locales
    exit 0
fi

# Adds the backports suite of the Debian archive this machine already uses
# (same URI and keyring, read from its APT sources), pinned so that nothing
# but qemu-user-static is taken from it (with the two packages of the same
# source that it depends on at the same version).
add_backports() {
    local codename suite=""
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    suite="$codename-backports"
    local list=/etc/apt/sources.list.d/tarsel-backports.sources
    local pin=/etc/apt/preferences.d/tarsel-backports
    if [ ! -f "$list" ]; then
        local uri="" key=""
        read -r uri key < <(python3 "$(dirname "$0")/apt_origin.py" "$codename")
        if [ -z "$uri" ]; then
            echo "setup: no Debian archive for $codename in this machine's APT sources" >&2
            exit 1
        fi
        printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\n%s\n' \
            "$uri" "$suite" "${key:+Signed-By: $key}" | $SUDO tee "$list" >/dev/null
    fi
    printf 'Package: *\nPin: release n=%s\nPin-Priority: 1\n\nPackage: qemu-user-static qemu-user qemu-user-binfmt\nPin: release n=%s\nPin-Priority: 990\n' \
        "$suite" "$suite" | $SUDO tee "$pin" >/dev/null
}
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
if [ $want_qemu = 1 ]; then
    add_backports
    need+=(qemu-user-static)
fi
echo "setup: installing ${need[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
make_locales
