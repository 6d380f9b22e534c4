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
# as the wire tests claim theirs (tests/wire/wire_fixture.h): sets
# free_ports to the first and free_ports_claim to the claim's file, which the
# test removes as it ends. A claim older than any test may live was left by
# a test that was killed.
# Usage: claim_free_ports || ...; ...; rm -f "$free_ports_claim"
claim_folder=/tmp/setup-test-ports
claim_free_ports() {
    local start i first claim
    mkdir -p -m 1777 "$claim_folder"
    find "$claim_folder" -maxdepth 1 -name 'block-*' -mmin +20 -delete 2>/dev/null
    start=$(( ($$ * 7919 + RANDOM) % 1700 ))
    for ((i = 0; i < 1700; i++)); do
        first=$(( 10000 + ((start + i) % 1700) * 10 ))
        claim="$claim_folder/block-$first"
        ( set -C; : > "$claim" ) 2>/dev/null || continue
        if [ -z "$(ss -Htan "( sport >= :$first and sport <= :$((first + 9)) )" 2>/dev/null)" ]; then
            free_ports=$first free_ports_claim=$claim
            return 0
        fi
        rm -f "$claim"
    done
    return 1
}

# Prints a text of setup.exe's catalogue (resources/resource.h) by its name,
# as setup.exe shows it: a shell test takes the texts it expects from here.
# Usage: catalogue_text IDS_NAME
catalogue_text() {
    local words
    words=$(sed -n "s/^ *TEXT($1, *[0-9]*, *\"\(.*\)\") *\\\\\{0,1\}$/\1/p" "$(dirname "${BASH_SOURCE[0]}")/../../resources/resource.h")
    [ -n "$words" ] || { echo "no text $1 in the catalogue" >&2; return 1; }
    printf '%b' "$words"
}
