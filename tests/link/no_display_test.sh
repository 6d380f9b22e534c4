#!/usr/bin/env bash
# The link manager started without a display, from a terminal, as over SSH or
# on a text console, as the first Wine program of its prefix; then setup.exe
# in that prefix on a display, as the user's desktop runs it. The terminal is
# a pseudo-terminal made by script(1); setup.exe is the headless demo's run
# (scripts/demo on the display this test was given), which fails when its
# windows cannot be made.
#   1. pspc-link.exe started bare (wine, umask 077) sets up the prefix's
#      desktop without a display: the run that follows cannot show its
#      windows. This is the fault, shown so that the test can see it.
#   2. The launcher: the same start leaves the desktop to the first program
#      that shows a window, and the run that follows completes.
#   3. The launcher, for a prefix Wine has yet to bring up to date: it
#      refuses, says what to do, and starts nothing. (A prefix not made at
#      all is refused with or without a display: LinkLauncher.decisions.)
# Usage: no_display_test.sh BUILD_DIR
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no display to run setup.exe on"; exit 77; }
[ -f "$build/wineprefix/.ready" ] || { echo "FAIL: no Wine prefix in $build/wineprefix"; exit 1; }
. "$root/scripts/wine-env"
display=$DISPLAY
work="$build/no-display"
export WINEPREFIX="$work/prefix"
term=
cleanup() {
    exec 4>&- 2>/dev/null
    [ -n "$term" ] && kill "$term" 2>/dev/null
    wineserver -k 2>/dev/null; wineserver -w 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work"
cp -a "$build/wineprefix" "$WINEPREFIX"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Waits at most 60 s for the terminal to show text matching $1.
await() {
    for _ in $(seq 600); do
        grep -aqE "$1" "$work/screen" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
# COMMAND run in a terminal without a display, as the first Wine program of
# the prefix; waits until it listens.
start_without_display() {
    wineserver -k 2>/dev/null; wineserver -w 2>/dev/null
    rm -f "$work/screen" "$work/keys"
    mkfifo "$work/keys"
    (unset DISPLAY; exec script -qfec "umask 077; exec $1 --listen 127.0.0.1 --port 0 --device 127.0.0.1 --unsafe-local-device" \
        "$work/screen" < "$work/keys" > /dev/null) &
    term=$!
    exec 4> "$work/keys"   # the keyboard
    await 'Listening for a PsPC on 127\.0\.0\.1:[0-9]+' || { fail "$2: the link manager did not start"; cat -v "$work/screen"; }
}
end_link() {
    printf '\x03' >&4   # Ctrl+C
    await 'pspc-link ended\.' || fail "$1: Ctrl+C did not end the link manager"
    for _ in $(seq 100); do kill -0 "$term" 2>/dev/null || break; sleep 0.1; done
    kill "$term" 2>/dev/null
    wait "$term" 2>/dev/null
    term=
    exec 4>&-
}
# setup.exe's whole run on the display, in the same prefix while the link
# manager still runs there; its status.
run_setup() {
    rm -rf "$work/demo"
    DISPLAY=$display DEMO_SKIP_BUILD=1 DEMO_ON_CURRENT_DISPLAY=1 \
        "$root/scripts/demo" --headless --output "$work/demo" > "$work/demo.log" 2>&1
}

start_without_display "wine '$build/bin/pspc-link.exe'" bare
if run_setup; then
    fail "after a bare start without a display setup.exe still showed its windows: this test cannot see the fault"
fi
end_link bare

start_without_display "'$build/bin/pspc-link'" launcher
run_setup || { fail "after the launcher's start without a display, setup.exe's run failed:"; cat "$work/demo.log"; }
kill -0 "$term" 2>/dev/null || fail "the link manager ended while setup.exe ran"
end_link launcher

wineserver -k 2>/dev/null; wineserver -w 2>/dev/null
# A prefix made, but not yet brought up to date by Wine (its stamp is not
# wine.inf's time, as after an update of Wine).
echo 1 > "$WINEPREFIX/.update-timestamp"
(unset DISPLAY; exec "$build/bin/pspc-link" --listen 127.0.0.1 --port 0) > "$work/refused.log" 2>&1 < /dev/null
status=$?
[ "$status" = 1 ] || fail "for a prefix not up to date the launcher ended with $status, not 1"
grep -q 'no display' "$work/refused.log" && grep -q 'wineboot' "$work/refused.log" ||
    fail "it did not say why it refused and what to do: $(cat "$work/refused.log")"
[ "$(cat "$WINEPREFIX/.update-timestamp")" = 1 ] || fail "Wine brought the prefix up to date without a display"

[ "$failures" = 0 ] && echo "PASS: started without a display, the link manager leaves setup.exe its windows" && exit 0
exit 1
