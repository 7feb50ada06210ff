#!/usr/bin/env bash
# Runs a command on an X server of its own: starts Xvfb on a free display (the server picks it and
# names it through -displayfd), runs the command with DISPLAY set to it, and ends the server when the
# command ends, however it ends. Exits with the command's status. The window tests run through it
# (their targets' CROSSCOMPILING_EMULATOR), so that ctest -j runs them side by side, no test seeing
# another's windows, clicks, focus or window manager.
#   tools/own-display.sh COMMAND [ARGS...]
# OWN_DISPLAY_SCREEN sets the screen (default 1280x1024x24, as xvfb-run gives).
set -uo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/own-display.XXXXXX") || exit 1
server=
group=
# Every process the command starts inherits this mark in its environment, also one that leaves the
# command's process group or session (setsid, a daemon's double fork): the end finds it by the mark.
mark="TL_OWN_DISPLAY_RUN=$$.${dir##*.}"
EndMarked() {
    # A process may start another while it is being ended: look again until none is left (bounded).
    local round pid found
    for round in 1 2 3 4 5 6 7 8 9 10; do
        found=
        for pid in $(grep -lzxF -- "$mark" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
            [ "$pid" = "$$" ] && continue
            kill -KILL "$pid" 2>/dev/null && found=1
        done
        [ -z "$found" ] && return
    done
}
finish() {
    # What the command started and left running (a program, a stand-in host, a window manager) ends
    # with it: its process group, then whatever still carries the mark.
    [ -n "$group" ] && kill -KILL -- "-$group" 2>/dev/null
    [ -n "$group" ] && EndMarked
    if [ -n "$server" ]; then
        kill -TERM "$server" 2>/dev/null
        wait "$server" 2>/dev/null
    fi
    rm -rf "$dir"
}
trap finish EXIT
# A signal to this script ends the command at once (a test's process may hold a handler of its own
# for SIGTERM), then the server.
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# The server writes its display number to the pipe once it accepts clients; a server that cannot
# start closes the pipe unwritten, and the read ends at once.
mkfifo "$dir/display"
"$(dirname "$0")/end-with-parent.sh" "$$" TERM Xvfb -displayfd 3 -screen 0 "${OWN_DISPLAY_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$dir/display" \
    >"$dir/server.log" 2>&1 &
server=$!
if ! read -r number <"$dir/display" || [ -z "$number" ]; then
    echo "own-display: Xvfb did not start (tools/install-deps.sh installs it):"
    cat "$dir/server.log"
    exit 1
fi
rm -rf "$dir"  # the server writes on into its unlinked log: a killed script leaves no folder behind

# The command leads a session of its own (setsid execs it in place: a background job of a shell
# without job control leads no group), in the background so that a signal reaches the traps above
# at once. Out of the job's reach, it and the server still end with this script when it is killed
# with SIGKILL, where no trap runs.
DISPLAY=":$number" env "$mark" setsid "$(dirname "$0")/end-with-parent.sh" "$$" KILL "$@" &
group=$!
while :; do
    wait "$group"
    status=$?
    kill -0 "$group" 2>/dev/null || break
done
exit "$status"
