#!/usr/bin/env bash
# Builds everything and runs every test: the main build, then the suites that read outside input
# or share data between threads again under the sanitizers. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh

jobs=$(nproc)
asan_shards=4  # processes per suite in the AddressSanitizer stage
stage_start=$SECONDS
stage() {  # stage <name>: prints how long the stage before it took
    echo "== $1 (previous stage: $((SECONDS - stage_start)) s)"; stage_start=$SECONDS
}
trap 'echo "== total: $SECONDS s"' EXIT
build() {  # build <dir> <cmake options...>; BUILD_TARGET limits the build to these targets
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    # shellcheck disable=SC2086  # a blank-separated list of targets
    cmake --build "$dir" -j "$jobs" ${BUILD_TARGET:+--target $BUILD_TARGET}
}

stage "main build"
build build -DCMAKE_BUILD_TYPE=Release -UTL_TEST_FOLDERS -UTL_TEST_SHARDS  # every suite, one test per case
stage "main tests"
ctest --test-dir build -j "$jobs" --output-on-failure --no-tests=error -LE gui
# The window tests run side by side, each on an X server of its own (tools/own-display.sh, which the
# test tree puts before each of them): no test sees another's windows, clicks, focus or window manager.
stage "window tests, each on its own Xvfb"
ctest --test-dir build -j "$jobs" --output-on-failure --no-tests=error -L gui

# AddressSanitizer + UndefinedBehaviorSanitizer over the suites that take bytes from files: the
# foundation's readers, and the engine's (the OBJ reader's corrupt-file table, the caches, the drape
# scene's bad files) with the engine tests around them, the exchange's damaged host replies, the
# bridge plug-in's vertex files, the rendering core's (damaged pictures, short block arrays, damaged
# material libraries), the scene stream, the display OBJ and MTL readers, the settings file's
# damaged ini files, the dynamic-morph presets, the run control's short animation files and damaged wind files, and the
# damaged history files (the window tests, which need an X server, stay in the main stage).
# -O1 and line tables only: the stacks still name file and line, and the tree builds in far less
# time. Each suite runs as a few sharded processes, not one per case: a sanitized process, and a
# GL one most of all, starts slowly.
stage "AddressSanitizer build"
build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_SANITIZE=address -DTL_BUILD_BENCH=OFF \
    -DTL_BUILD_TOOLS=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DTL_TEST_SHARDS=$asan_shards "-DTL_TEST_FOLDERS=foundation;simulation;exchange;plugin;render;scene;mesh;app/settings;app/presets;app/run;app/editing/selection;app/editing/history;app/editing/commands"
stage "AddressSanitizer tests"
# The GL tests release the display at exit so that the driver's threads are joined before the leak
# check stops the process; what the driver itself leaves allocated is suppressed, ours is not. The
# software rasteriser draws on the calling thread here: with its own threads the leak check's tracer
# failed now and then at exit on a busy machine (about one run in forty of the mesh suite). The
# sanitizer does not follow the dynamic thread-local blocks of the libraries loaded at run time (the
# GL driver's): on this C library its record of them can hold a stale entry, on which the leak
# check's tracer crashes at exit whatever the tests did.
asan_options=detect_leaks=1:intercept_tls_get_addr=0
LP_NUM_THREADS=0 ASAN_OPTIONS=$asan_options LSAN_OPTIONS="suppressions=$PWD/tests/lsan-gl-driver.supp:print_suppressions=0" \
    UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan -j "$jobs" --output-on-failure --no-tests=error -LE gui

# The program as a user starts it, sanitized: start, the viewer's first frame, SIGTERM, its close. A
# fault at start (a null reference, a bad order of the start-up) stops it here.
# Its end releases the EGL display before the X connection closes, and with it the GL driver would be
# unloaded: the preloaded build-asan/tests/support/libtl_keep_loaded.so keeps run-time-loaded libraries
# to the end, so that what the driver leaves is named by the driver and suppressed as above (a
# preloaded library stands before the sanitizer's own runtime, whose order check is turned off for it).
stage "AddressSanitizer: the program started once under Xvfb"
# Each run of the program and of the canaries below has an X server of its own through
# tools/own-display.sh, as the window tests have: its status is the program's alone (xvfb-run's own
# clean-up of its authority folder once failed a stage with its status 5 after the program had passed).
LP_NUM_THREADS=0 ASAN_OPTIONS=$asan_options:verify_asan_link_order=0 \
    LSAN_OPTIONS="suppressions=$PWD/tests/lsan-gl-driver.supp:print_suppressions=0" UBSAN_OPTIONS=print_stacktrace=1 \
    START_ONCE_PRELOAD="$PWD/build-asan/tests/support/libtl_keep_loaded.so" \
    tools/own-display.sh tools/start-once.sh build-asan/app/tressloom

# ThreadSanitizer over the worker pools: only the simulation suite is built, and only the tests whose
# names hold "WorkerPool" run (the pools themselves, and passes run on them).
stage "ThreadSanitizer build"
BUILD_TARGET=test_simulation build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_SANITIZE=thread \
    -DTL_BUILD_BENCH=OFF -DTL_BUILD_TOOLS=OFF "-DTL_TEST_FOLDERS=simulation"
stage "ThreadSanitizer tests"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan -j "$jobs" --output-on-failure --no-tests=error -R WorkerPool

# ThreadSanitizer over the rendering core's threads: the service context thread, contexts handed
# between threads, and the handles and sharing groups they touch (only the render suite is built).
stage "ThreadSanitizer build (render)"
BUILD_TARGET=test_render build build-tsan-render -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_SANITIZE=thread \
    -DTL_BUILD_BENCH=OFF -DTL_BUILD_TOOLS=OFF "-DTL_TEST_FOLDERS=render"
stage "ThreadSanitizer tests (render)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan-render -j "$jobs" --output-on-failure --no-tests=error \
    -R "TServiceContextTest|TGLContextTest|TGLEglContextTest"

# ThreadSanitizer over the program: the sanitized `tressloom` started once as above (its end stops the
# rendering core's service thread before the X connection goes), the run control's steps run ahead on
# a worker beside the drawing, the window's runs and the display that follows them, the program's close
# during a run (whose steps go beside the real viewer's drawing), failed drawings of the real viewer
# during runs of each kind on the processor, and with a step ahead failing in the same event, the sanitized program clicked through the X server during its runs (its steps
# beside the real viewer's drawing and the clicks' events), and the application's end. Qt, GLib and
# the GL driver are not instrumented: Qt's and GLib's own accesses are suppressed (tests/tsan-qt.supp);
# ours are not, even where Qt's event loop calls our code or the driver copies our arrays, and a
# deliberate race of each shape must be reported. The software rasteriser draws on the calling thread
# (LP_NUM_THREADS=0): its own threads' locks, destroyed in an order the sanitizer cannot see, would
# need a suppression that hid our own destroying of a condition variable too.
stage "ThreadSanitizer build (program)"
BUILD_TARGET="tressloom test_app_run test_app test_app_gui tl_tsan_canary" build build-tsan-app -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTL_SANITIZE=thread -DTL_BUILD_BENCH=OFF -DTL_BUILD_TOOLS=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" "-DTL_TEST_FOLDERS=app;app/run;app/gui"
stage "ThreadSanitizer tests (program)"
tsan_program_options="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan-qt.supp"
# The suppressions must leave our races visible: a Qt timer's handler writing what a thread writes, a
# block a Qt timer's handler frees that a thread then writes, an object of ours that Qt's event loop
# deletes (deleteLater) that a thread then writes, and an array a thread writes that a Qt timer's
# handler then uploads to the GL driver (glBufferData, glBufferSubData, glTexImage2D), a mutex a thread
# locks that a Qt timer's handler then deletes, and a condition variable a thread notifies that is then
# destroyed (by a Qt timer's handler, as the frame that holds it returns, at exit), are each reported
# (the sanitizer's exit status 66, and its report names the canary's own functions on both sides), or
# the stage fails.
for shape in "WriteFromTimer WriteFromWorker timer" "FreeFromTimer WriteFreedFromWorker freed" \
    "~TDeletedLater WriteDeletedFromWorker deleted" "UploadFromTimer WriteArrayFromWorker upload data" \
    "UploadFromTimer WriteArrayFromWorker upload subdata" "UploadFromTimer WriteArrayFromWorker upload texture" \
    "DestroyMutexFromTimer LockFromWorker mutex" "DestroyConditionFromTimer NotifyFromWorker condition heap" \
    "RunWithConditionOnStack NotifyFromWorker condition stack" "~TConditionAtExit NotifyFromWorker condition static"; do
    read -r canary_first canary_second canary_case <<<"$shape"
    read -r -a canary_args <<<"$canary_case"
    canary_status=0
    canary_out=$(LP_NUM_THREADS=0 TSAN_OPTIONS=$tsan_program_options tools/own-display.sh \
        build-tsan-app/tests/support/tl_tsan_canary "${canary_args[@]}" 2>&1) || canary_status=$?
    if [ "$canary_status" -ne 66 ] || ! grep -Eq "ThreadSanitizer: (data race|heap-use-after-free)" <<<"$canary_out" \
        || ! grep -q "$canary_first" <<<"$canary_out" || ! grep -q "$canary_second" <<<"$canary_out"; then
        echo "ThreadSanitizer did not report the canary's race ($canary_case, exit status $canary_status):"
        echo "$canary_out"; exit 1
    fi
    echo "tl_tsan_canary $canary_case: its race is reported"
done
LP_NUM_THREADS=0 TSAN_OPTIONS=$tsan_program_options tools/own-display.sh \
    tools/start-once.sh build-tsan-app/app/tressloom
# The window tests among them (the program clicked through the X server at places on the screen too)
# each run on an X server of their own, as in the main stage, where no other test's window can take a
# click.
LP_NUM_THREADS=0 TSAN_OPTIONS=$tsan_program_options \
    ctest --test-dir build-tsan-app -j "$jobs" --output-on-failure --no-tests=error \
    -R "TStepsAheadTest|TDisplayFollowsEngineTest|TDisplayFollowsHostTest|TProgramSignalTest|TApplicationEndTest|AFailedDrawingStopsAStaticRun|AStepAheadAndADrawingThatFailInOneEvent|ADrawingThatFailedBetweenEvents|OnTheProcessor/TFailedDrawingRunTest|TheViewerShowsTheClothFalling"
stage "done"
