#!/usr/bin/env bash
# The window with its host: starts the DAZ Studio stand-in on ROOT/Exchange, waits until its loop has
# marked the folder as its own ("Daz Host.txt"), then opens tressloom on ROOT; after the window's close
# the host writes its scene to DUMP. ./run.sh runs it when it has a display.
#
#   tools/start-host.sh ROOT DUMP [tl_dazhost option]...
#
# A host that ends before its mark is told (its status and the last lines it wrote) and the window is
# not opened: exit 1. The scene file is named only when the host wrote it in this run. A SIGTERM,
# SIGINT or SIGHUP to the script ends the window first and the host once the window has ended, as
# after a close of the window, so that the close can give the host its stop script (exit 143, 130,
# 129); a further signal meanwhile changes nothing. The host runs in a session of its own, out of the
# job's reach: a signal to the whole job (a terminal's hangup, timeout, kill -- -PGID) reaches only
# this script and the window, and the host is ended here once the window has closed. Killed with
# SIGKILL, the script can end nothing in order, but the host ends with it all the same (its parent's
# death signal); the window, in the job, ends with a SIGKILL to the job, and otherwise runs on until
# closed.
# TL_DAZHOST and TL_PROGRAM replace the built stand-in and program (the tests use stand-ins of both);
# TL_CALLER names the script that runs this one in its messages.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
host_exe="${TL_DAZHOST:-$top/build/tools/dazhost/tl_dazhost}"
program="${TL_PROGRAM:-$top/build/app/tressloom}"
say() { echo "${TL_CALLER:-start-host.sh}: $*"; }
if [ $# -lt 2 ]; then
    echo "usage: tools/start-host.sh ROOT DUMP [tl_dazhost option]..." >&2
    exit 2
fi
root="$1"
dump="$2"
shift 2
# The host's loop may take long to start on a busy machine: the wait goes on while the host lives,
# up to this net.
ready_net_s=120
# The window's close ends the host's loop; a host still waiting this long after it (and after the
# last script it was given) is stopped.
close_grace_s=5
# A window asked to close gives a host that answers up to 10 s for the script in hand and 10 s for its
# stop script, and ends itself 30 s after the last step of a close held by work that never returns:
# one still there after this net is held beyond both and is killed.
window_net_s=60

mkdir -p "$root/Exchange"
mark="$root/Exchange/Daz Host.txt"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/tl-start-host.XXXXXX")"
log="$scratch/host.log"
host=""
follow=""
window=""
# Waits for the window to end, up to the net; reaps it and keeps its status.
program_status=0
await_window() {
    local waited=0
    while kill -0 "$window" 2>/dev/null && [ "$waited" -lt $((window_net_s * 10)) ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    kill -0 "$window" 2>/dev/null && kill -KILL "$window" 2>/dev/null
    program_status=0
    wait "$window" 2>/dev/null || program_status=$?
    window=""
}
# Once the window has ended: a script the host has not taken yet (the close's stop script on a busy
# machine) is still on its way, so the wait goes on while one is there, up to the net; a host still
# running after that is stopped. Says whether it had to be stopped.
host_stopped=""
let_host_end() {
    local waited=0
    while kill -0 "$host" 2>/dev/null && [ "$waited" -lt $((ready_net_s * 10)) ]; do
        if [ ! -e "$root/Exchange/JYX.dsa" ] && [ "$waited" -ge $((close_grace_s * 10)) ]; then
            break
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    host_stopped=""
    if kill -0 "$host" 2>/dev/null; then
        kill "$host" 2>/dev/null || true
        host_stopped=1
    fi
}
cleanup() {
    # A signal to this script (a CI step's time-out, a kill of run.sh) ends it here: the window first,
    # with its close, which hands the host its stop script, and the host only once the window has
    # ended, so that neither goes on without the other. A signal meanwhile (a repeated kill, Ctrl-C
    # again) changes nothing.
    trap '' TERM INT HUP
    if [ -n "$window" ]; then
        kill "$window" 2>/dev/null || true
        await_window
        [ -z "$host" ] || let_host_end
    fi
    [ -z "$host" ] || kill "$host" 2>/dev/null || true
    [ -z "$follow" ] || kill "$follow" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# The files an earlier session left: the host replaces each with a new file (a new inode), so what
# this run wrote is told from what was there.
inode() { stat -c %i "$1" 2>/dev/null || echo none; }
stale_mark="$(inode "$mark")"
stale_dump="$(inode "$dump")"
fresh() { [ -e "$1" ] && [ "$(inode "$1")" != "$2" ]; }

# The labels of the nodes, for the message: --node LABEL=FILE.
labels=""
previous=""
for a in "$@"; do
    if [ "$previous" = "--node" ]; then
        labels="${labels:+$labels and }\"${a%%=*}\""
    fi
    previous="$a"
done

last_lines() { tail -n 5 "$log" | sed 's/^/  /'; }

# A session (and so a process group) of its own: a signal to the whole job would end the host at once,
# before the window's close could hand it its stop script. A background child of a script is no group
# leader, so setsid execs the host in place and $! is the host's pid. Out of the job's reach, the host
# still ends with this script however it ends (a SIGKILL to the job included), by SIGTERM: no host is
# left to take a later run's scripts.
setsid "$top/tools/end-with-parent.sh" "$$" TERM \
    "$host_exe" --exchange "$root/Exchange" --dump "$dump" "$@" 2>"$log" &
host=$!
waited=0
until fresh "$mark" "$stale_mark"; do
    if ! kill -0 "$host" 2>/dev/null; then
        status=0
        wait "$host" || status=$?
        host=""
        say "the DAZ Studio stand-in ended (status $status) before it was ready; tressloom is not opened:"
        last_lines
        exit 1
    fi
    if [ "$waited" -ge $((ready_net_s * 10)) ]; then
        say "the DAZ Studio stand-in has not marked $root/Exchange in $ready_net_s s; tressloom is not opened:"
        last_lines
        exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
done
# What the host writes from now on is shown as it comes (from its first line on).
tail -n +1 -f --pid="$host" "$log" >&2 &
follow=$!

say "the DAZ Studio stand-in holds ${labels:-no node}; tressloom opens: click Host List."
# The window runs in the background, so that a signal reaches the traps above at once (a foreground
# one holds them until it ends), yet as if in the foreground: the script's input, and Ctrl-C and
# Ctrl-\ as a shell gives them (a background job of a script ignores both).
( trap - INT QUIT; TRESSLOOM_ROOT="$root" exec "$program" ) <&0 &
window=$!
while :; do
    program_status=0
    wait "$window" || program_status=$?
    kill -0 "$window" 2>/dev/null || break
done
window=""
let_host_end
status=0
if [ -n "$host_stopped" ]; then
    wait "$host" 2>/dev/null || true
    status="stopped: still running after the window's close"
else
    wait "$host" || status=$?
fi
host=""
wait "$follow" 2>/dev/null || true
follow=""
if [ "$status" = 0 ] && fresh "$dump" "$stale_dump"; then
    say "the host's scene: $dump"
else
    say "the host did not write its scene to $dump ($status)."
    [ "$program_status" != 0 ] || program_status=1
fi
exit "$program_status"
