#!/usr/bin/env bash
# The main job on the bundled demo: builds, regenerates the demo scene and reports on it.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target tl_demogen tl_meshinfo
build/tools/tl_demogen assets
build/tools/tl_meshinfo assets/demo_figure.obj
