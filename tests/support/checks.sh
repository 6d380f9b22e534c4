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

# Claims ten loopback ports no program holds (no listener, no connection,
# none waiting out its time) and no other test on the machine has claimed,
# as the wire tests claim theirs (tests/wire/wire_fixture.h), and sets
# free_ports to the first; the claim ends when the shell does. A claim older
# than any test may live was left by a test that was killed.
# Usage: claim_free_ports || ...
claim_folder=/tmp/setup-test-ports
claim_free_ports() {
    local start i first claim
    mkdir -p "$claim_folder"
    find "$claim_folder" -maxdepth 1 -name 'block-*' -mmin +20 -delete 2>/dev/null
    start=$(( ($$ * 7919 + RANDOM) % 1700 ))
    for ((i = 0; i < 1700; i++)); do
        first=$(( 10000 + ((start + i) % 1700) * 10 ))
        claim="$claim_folder/block-$first"
        ( set -C; : > "$claim" ) 2>/dev/null || continue
        if [ -z "$(ss -Htan "( sport >= :$first and sport <= :$((first + 9)) )" 2>/dev/null)" ]; then
            trap "rm -f '$claim'" EXIT
            free_ports=$first
            return 0
        fi
        rm -f "$claim"
    done
    return 1
}
