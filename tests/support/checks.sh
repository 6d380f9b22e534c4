# Sourced by the shell tests: `fail` notes a failed check and goes on,
# `finish` ends the test with the closing line that names its result, and its
# exit code.
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
    if [ "$failures" = 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
    [ "$failures" = 0 ]
    exit
}
