# Sourced by the tests that run pspc-link.exe on a console in a terminal, as
# a user runs it: the terminal is a pseudo-terminal made by script(1), what
# it shows goes to $work/screen, the keyboard is fd 4; each device is played
# over bash's /dev/tcp on 127.0.0.1 from the protocol's bytes. The caller sets
# build; $work is a folder of the test's own, gone with the test, and so is
# the terminal's program; a command that fails fails the test.
work=$(mktemp -d)
term=
trap 'exec 3>&- 4>&- 2>/dev/null; [ -n "$term" ] && kill "$term" 2>/dev/null; rm -rf "$work"' EXIT

# The information packet a device sends after its headers (76 bytes: CE 2.11,
# "PsPC", "Palm PC2", "Model"), after its length.
packet='4c000000 24000000 020b0000 a00f0000 00000000 00000000 00000000 24000000 2e000000
        40000000 50007300 50004300 00005000 61006c00 6d002000 50004300 32000000
        4d006f00 64006500 6c000000'

fail() { echo "FAIL: $*"; echo "--- the terminal showed:"; cat -v "$work/screen" || true; exit 1; }
trap 'fail "line $LINENO: a command failed"' ERR
bytes() { printf "$(echo "$1" | tr -d ' \n' | sed 's/../\\x&/g')"; }
# How often the terminal has shown text matching $1.
times_shown() { grep -aoE "$1" "$work/screen" 2>/dev/null | wc -l; }
# Waits at most 60 s for the terminal to show text matching $1 at least $2 times.
await() {
    for _ in $(seq 3000); do
        [ "$(times_shown "$1")" -ge "${2:-1}" ] && return 0
        sleep 0.02
    done
    fail "the terminal never showed '$1' ${2:-1} time(s)"
}

# Starts COMMAND... in the terminal (its pid in $term, the terminal's device
# in $work/tty) and, when it is the link manager, waits until it listens on
# 127.0.0.1 and sets $port.
start_in_terminal() {
    rm -f "$work/keys" "$work/screen" "$work/tty"
    mkfifo "$work/keys"
    # Wide enough that no line the tests look for is wrapped.
    local command="stty cols 400 rows 50; tty > '$work/tty'; exec" word
    for word in "$@"; do command+=" '$word'"; done
    script -qfec "$command" "$work/screen" < "$work/keys" > /dev/null &
    term=$!
    exec 4> "$work/keys"
    await 'Listening for a PsPC on 127\.0\.0\.1:[0-9]+([^0-9]|$)'
    port=$(grep -aoE 'Listening for a PsPC on 127\.0\.0\.1:[0-9]+([^0-9]|$)' "$work/screen" | tail -1 | sed 's/.*://; s/[^0-9].*//')
}

# A locked device (key 0x5A) that dials in on fd 3 and sends what a locked
# device sends without waiting: a 0, the challenge, the information packet;
# the link manager asks for its password once it is its turn (one device at a
# time: a device still going is waited out by dialling again), the $1th time.
dial_locked() {
    local prompts=$1
    for _ in $(seq 50); do
        exec 3<> "/dev/tcp/127.0.0.1/$port"
        { bytes "00000000 5a020000"; bytes "$packet"; } >&3
        for _ in $(seq 100); do
            [ "$(times_shown 'Password:')" -ge "$prompts" ] && return 0
            sleep 0.02
        done
        exec 3>&-
    done
    fail "the link manager never asked for the password of device $prompts"
}

# Waits at most 20 s for the terminal's program to end; its status in $ended.
ends_within_20s() {
    for _ in $(seq 200); do kill -0 "$term" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$term" 2>/dev/null && return 1
    ended=0
    wait "$term" || ended=$?
    term=
}

# Ctrl+C ends the link manager, cleanly.
end_with_ctrl_c() {
    printf '\x03' >&4
    await 'pspc-link ended\.'
    ends_within_20s || fail "pspc-link did not end after Ctrl+C"
    [ "$ended" = 0 ] || fail "pspc-link ended with status $ended"
}
