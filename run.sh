#!/usr/bin/env bash
# The main job on the bundled demo (a figure and a cape): installs what is missing, builds, and starts
# the DAZ Studio stand-in with the figure and the cape as host nodes, and tressloom with it.
#  - With a usable display: the window opens for you, ready for "Host List" (tools/start-host.sh),
#    once the stand-in is ready; a stand-in that ends before is told, and no window opens.
#  - Without one (a server, CI): the whole round trip runs in the real window under Xvfb, driven
#    through the window's controls (the drape settings typed in, Host List, the two imports, a static
#    run until the drape settles and passes the drape checker, "Send pose to Host", a short dynamic run
#    handed over as an animation). Each step and the figures are printed; the host's scene dump, the
#    window's picture and the run's AVI are left in build/.
# TL_ROUNDTRIP=1 forces the driven round trip even with a display.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target tl_demogen tl_meshinfo tl_drape tressloom tressloom-restart \
    tl_dazhost spanlink tl_roundtrip
build/tools/tl_demogen assets
build/tools/tl_meshinfo assets/demo_figure.obj
build/tools/tl_meshinfo assets/demo_cape.obj

if [ -n "${DISPLAY:-}" ] && [ -z "${TL_ROUNDTRIP:-}" ] && timeout 5 xdpyinfo >/dev/null 2>&1; then
    # The stand-in starts first and the window opens once its loop has marked the folder, so that the
    # program's first request is not taken for an earlier session's; a stand-in that ends before that
    # is told and no window opens. The window's close ends the host's loop.
    TL_CALLER=run.sh tools/start-host.sh "$PWD/build/demo_root" build/demo_scene_dump.txt \
        --plugin build/plugin/libspanlink.so \
        --node "Figure=$PWD/assets/demo_figure.obj" --node "Cape=$PWD/assets/demo_cape.obj" --frames 30
else
    echo "run.sh: no usable display: the round trip runs in the window under Xvfb"
    # No limit on the total wall time here: a slow machine's round trip takes as long as it takes.
    # tl_roundtrip ends by itself: a run whose simulated time stands still for 120 s of wall time (or
    # any other of its steps that passes no further stage for as long), a drape not settled after 300
    # simulated s, and a window's thread stuck in one event for 180 s fail (its --help).
    xvfb-run -a -s "-screen 0 1280x1024x24" build/tools/tl_roundtrip \
        --spanlink build/plugin/libspanlink.so --figure assets/demo_figure.obj --cape assets/demo_cape.obj \
        --out build --frames 30 \
        --set "Stretch=0.0001" --set "Softness=0.0001" --set "Nb iterations=16" --set "Nb Sub Samples=16"
fi
