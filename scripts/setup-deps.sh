#!/bin/sh
# Installs the Debian packages the build and the tests need, only when missing.
# Safe to run repeatedly; needs root (or sudo) only when something is missing.
set -eu

PACKAGES="
cmake
ninja-build
g++
make
pkg-config
googletest
libgtest-dev
libgmock-dev
libbenchmark-dev
gcc-arm-none-eabi
binutils-arm-none-eabi
libnewlib-arm-none-eabi
libsdl2-dev
libimgui-dev
libstb-dev
zlib1g-dev
xvfb
clang-14
libclang-rt-14-dev
xauth
tcc
"

missing=""
for pkg in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

echo "setup-deps: installing:$missing"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
