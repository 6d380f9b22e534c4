#!/usr/bin/env bash
# An internal fault of pspc-link.exe, stood in for by SIGABRT, in a terminal
# under Wine as a user runs it (tests/link/terminal.sh), with a device
# connected: the program ends at once with status 3 and says so, no debugger
# waits for a person, its link file is gone, and a new link manager starts
# in the same profile on the same two ports (so the lock and both ports were
# freed).
# Usage: crash_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
. "$root/tests/link/terminal.sh"
prefix=${SETUP_WINEPREFIX:-${SETUP_SLOT:+$build/slots/$SETUP_SLOT/prefix}}
linkfile="${prefix:-$build/wineprefix}/drive_c/users/$(id -un)/pspc-link.txt"

start_link() {
    start_in_terminal "$root/scripts/wine-run" "$build" "$build/bin/pspc-link.exe" --listen 127.0.0.1 \
        --device 127.0.0.1 --unsafe-local-device "$@"
}
start_link --port 0
relay=$(grep -aoE 'Relay on 127\.0\.0\.1:[0-9]+' "$work/screen" | tail -1 | sed 's/.*://')
exec 3<> "/dev/tcp/127.0.0.1/$port"
{ bytes 00000000; bytes "$packet"; } >&3
await "PsPC 'PsPC' \(Palm PC2, Windows CE 2\.11\) connected"
[ -f "$linkfile" ] || fail "no link file at $linkfile"

# The terminal's program, once the shell and the script that start Wine have
# made way for it.
program=$(pgrep -P "$term" | head -1)
[ -n "$program" ] && grep -q 'pspc-link\.exe' "/proc/$program/cmdline" || fail "pspc-link.exe is not the terminal's program"
kill -ABRT "$program"
ends_within_20s || fail "after an internal fault pspc-link.exe did not end"
[ "$ended" = 3 ] || fail "after an internal fault it ended with status $ended, not 3"
grep -aq 'pspc-link: an internal fault (exception [0-9a-f]* at [0-9a-fx]*) ended it; its relay file is gone\.' "$work/screen" ||
    fail "it did not say that an internal fault ended it"
[ -e "$linkfile" ] && fail "the link file stayed behind"
exec 3>&-

start_link --port "$port" --relay-port "$relay"
end_with_ctrl_c
echo "PASS: an internal fault ended pspc-link.exe with status 3, its file gone, its ports and its lock free"
