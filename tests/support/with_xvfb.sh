#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb, 1024x768, no TCP) and stops the server when the
# command has ended:
#
#   with_xvfb.sh COMMAND ARGUMENTS...
#
# The server picks a free display number itself (-displayfd), and is waited for after it has been
# told to end, so a test started right after another's server, or beside it, never races it for a
# number (xvfb-run -a takes the first number without a lock file and does not wait for its server
# to end: on a busy machine the next test's server could find the number still held and fail to
# start).
set -u
Xvfb_program="${DORVANE_XVFB:-Xvfb}"
log="$(mktemp)" || exit 1
exec 3<> <(:)
"$Xvfb_program" -displayfd 3 -nolisten tcp -screen 0 1024x768x24 >"$log" 2>&1 &
server=$!
display=""
read -r -t 30 display <&3
exec 3<&-
if [ -z "$display" ]; then
    echo "with_xvfb.sh: the X server did not start:" >&2
    cat "$log" >&2
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    rm -f "$log"
    exit 1
fi
export DISPLAY=":$display"
"$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -f "$log"
exit "$status"
