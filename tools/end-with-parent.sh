#!/bin/sh
# Runs COMMAND in place (its pid stays this one's), ended by SIGNAL once its parent, the starter,
# ends, however that ends (a SIGKILL included): for a child its starter moves out of the job's reach
# (setsid), where a signal to the job no longer ends it. The starter names its own pid: a starter gone
# before the signal was set (the child has another parent by then) leaves nothing to run.
#   setsid tools/end-with-parent.sh STARTER_PID SIGNAL COMMAND [ARGS...]
starter=$1
signal=$2
shift 2
exec setpriv --pdeathsig "$signal" -- sh -c '[ "$PPID" = "$0" ] && exec "$@"' "$starter" "$@"
