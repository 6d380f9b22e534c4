#!/usr/bin/env bash
# scripts/run-test runs a test program again only when it had passed its last
# check and then did not leave Wine, and notes each such rerun; a program that
# hangs before its last check, or fails a check, is never run again.
# Usage: run_test_test.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work="$build/tmp/run-test-test"
rm -rf "$work" && mkdir -p "$work"
export SETUP_RERUNS_FILE="$work/reruns.txt" SETUP_EXIT_GRACE_S=3
probe="$build/bin/hang_probe.exe"
. "$root/tests/support/checks.sh"

# Runs one probe test through run-test, bounded, and checks how it ended
# ("timeout", "passed" or "failed") and how often it was run again.
expect() {
    local test=$1 bound=$2 ending=$3 reruns=$4 out rc got
    out=$(timeout "$bound" "$root/scripts/run-test" "$build" "$probe" --gtest_filter="Hang.$test" 2>&1)
    rc=$?
    case "$rc" in 124) got=timeout ;; 0) got=passed ;; *) got=failed ;; esac
    [ "$got" = "$ending" ] || fail "Hang.$test: $got (exit $rc), expected $ending: $out"
    got=$(cat "$SETUP_RERUNS_FILE" 2>/dev/null | grep -c "Hang.$test")
    [ "$got" = "$reruns" ] || fail "Hang.$test was run again $got time(s), expected $reruns"
}

export HANG_PROBE_MARKER
HANG_PROBE_MARKER=$(printf 'Z:%s' "${work//\//\\}\\hung-once")
#      test                    bound  ending   reruns
expect BeforeItsLastCheck      20     timeout  0
expect NeverButFails           60     failed   0
expect AfterItPassedOnce       90     passed   1
expect AfterItPassedEveryTime  90     failed   1

finish
