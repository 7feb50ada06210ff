#!/usr/bin/env bash
# Starts the built program once as a user does, on the X server of $DISPLAY, with a fresh program
# root: waits for the viewer's first frame, then asks it to close with SIGTERM. Exits 0 only when the
# program drew, closed by itself with status 0, and wrote its settings and its last history.
#   tools/start-once.sh PROGRAM
# START_ONCE_PRELOAD, when set, is preloaded into the program alone (LD_PRELOAD).
set -uo pipefail
program=$1
root=$(mktemp -d)
out="$root/output.txt"
trap 'kill -9 "$pid" 2>/dev/null; rm -rf "$root"' EXIT
LD_PRELOAD="${START_ONCE_PRELOAD:-${LD_PRELOAD:-}}" TRESSLOOM_ROOT="$root" QT_QPA_PLATFORM=xcb TL_LOG_DISPLAY=0 TRESSLOOM_REPORT_FIRST_FRAME=1 \
    "$program" >"$out" 2>&1 &
pid=$!
# The wait ends at the first frame, or when the program has ended; the bound is only a safety net,
# far beyond a sanitized program's slow start on a machine loaded several times over its cores.
for _ in $(seq 3000); do  # at most 300 s
    grep -q "first frame" "$out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q "first frame" "$out"; then
    echo "start-once: $program drew no frame"; cat "$out"; exit 1
fi
kill -TERM "$pid"
for _ in $(seq 3000); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
    echo "start-once: $program still runs 300 s after SIGTERM"; cat "$out"; exit 1
fi
wait "$pid"; status=$?
if [ "$status" -ne 0 ] || [ ! -f "$root/tressloom.ini" ] || [ ! -f "$root/Recorded Imports/Last.rip" ]; then
    echo "start-once: $program ended with status $status, settings or last history missing"; cat "$out"; exit 1
fi
echo "start-once: $program started, drew, closed on SIGTERM with status 0"
