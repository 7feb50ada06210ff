#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need.
# Idempotent: asks apt only for what is missing, and says nothing when all is there.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config ccache
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    ocl-icd-libopencl1 opencl-headers pocl-opencl-icd clinfo
    qt6-base-dev qt6-declarative-dev python3 xdg-utils locales
    gmsh
    libegl-dev libgl-dev libglu1-mesa-dev libegl-mesa0 libgl1-mesa-dri libx11-dev libxext-dev libxtst-dev xvfb xauth
    x11-utils  # xdpyinfo: ./run.sh asks it whether the display answers
    openbox  # the window manager that the window tests which need one start
    libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
    libtinyobjloader-dev
    python3-numpy python3-scipy
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if [ ${#missing[@]} -gt 0 ]; then
    echo "install-deps: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The number-text tests also run under a comma-decimal locale, to prove the texts ignore it.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
    echo "install-deps: generating the de_DE.UTF-8 locale"
    $SUDO localedef -i de_DE -c -f UTF-8 de_DE.UTF-8
fi
