#!/usr/bin/env bash
# The main job on the bundled demo: builds, regenerates the demo scene (a figure and a cape in host
# units), drapes the cape on the figure headless, writes the draped cape to build/demo_draped.obj and
# a picture of the draped scene to build/demo_draped.png, and prints the figures of the drape.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target tl_demogen tl_meshinfo tl_drape
build/tools/tl_demogen assets
build/tools/tl_meshinfo assets/demo_figure.obj
build/tools/tl_meshinfo assets/demo_cape.obj
build/tools/tl_drape assets/demo_figure.obj assets/demo_cape.obj build/demo_draped.obj --frames 30 \
    --picture build/demo_draped.png
