#!/usr/bin/env bash
# The password at pspc-link.exe's console, typed as a user types it in a
# terminal under Wine: at once, the moment "Password:" shows. It must never be
# shown, and the device must get what was typed. At the next device's prompt,
# Up and Enter must not send the password typed before: it is in no history.
# The terminal is a pseudo-terminal made by script(1); each device is played
# over bash's /dev/tcp on 127.0.0.1 and sends what a locked device sends
# without waiting: a 0, the challenge (key 0x5A), the information packet.
# Usage: console_password_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
. "$root/tests/link/terminal.sh"
# The answer a device gets: [u16 length][UTF-16LE with its NUL, every byte XORed with 0x5A].
answer_of() {
    local text=$1 i hex
    hex=$(printf '%02x00' $(( (${#text} + 1) * 2 )))
    for ((i = 0; i < ${#text}; i++)); do
        hex+=$(printf '%02x5a' $(( $(printf '%d' "'${text:i:1}") ^ 0x5a )))
    done
    echo "${hex}5a5a"
}
# What the device gets after the prompt, in hex.
received() {
    timeout 20 head -c "$1" <&3 | od -An -tx1 | tr -d ' \n' || true
}

start_in_terminal "$root/scripts/wine-run" "$build" "$build/bin/pspc-link.exe" --listen 127.0.0.1 --port 0 \
    --device 127.0.0.1 --unsafe-local-device
# Long before any prompt the terminal echoes nothing: the program has had
# Wine's console take it over (a thread of the console's, started when the
# program first peeks at its input; until then the terminal echoes).
echoing() { stty -F "$(cat "$work/tty")" -a 2>/dev/null | grep -qE '(^| )echo( |$)'; }
for _ in $(seq 500); do echoing || break; sleep 0.02; done
echoing && fail "the terminal still echoes what is typed, though the program has started"

# The first device: the password typed the moment the prompt shows.
password=Early77
dial_locked 1
printf '%s\r' "$password" >&4
want=$(answer_of "$password")
got=$(received $(( ${#want} / 2 )))
[ "$got" = "$want" ] || fail "the first device got '$got', not '$want'"
exec 3>&-

# The second device: Up, then Enter, at once. An empty line is all it may send.
dial_locked 2
printf '\033[A\r' >&4
want=$(answer_of "")
got=$(received $(( ${#want} / 2 )))
[ "$got" = "$want" ] || fail "Up and Enter sent '$got', not the empty password '$want'"
exec 3>&-

end_with_ctrl_c
# Everything the terminal showed, from start to end.
grep -aq "$password" "$work/screen" && fail "the password was shown"
echo "PASS: a password typed at once was never shown, reached the device, and no key brought it back"
