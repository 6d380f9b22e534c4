#!/usr/bin/env bash
# pspc-link.exe on a console under Wine, in a terminal as a user runs it: the
# password typed at its prompt is not shown, and Ctrl+C ends it cleanly. The
# terminal is a pseudo-terminal made by script(1); the device is played over
# bash's /dev/tcp on 127.0.0.1. Usage: console_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'exec 3>&- 4>&- 2>/dev/null; [ -n "${term:-}" ] && kill "$term" 2>/dev/null; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; echo "--- the terminal showed:"; cat -v "$work/screen" || true; exit 1; }
# Waits at most 60 s for the terminal to show text matching $1.
await() {
    for _ in $(seq 300); do
        grep -aqE "$1" "$work/screen" 2>/dev/null && return 0
        sleep 0.2
    done
    fail "the terminal never showed '$1'"
}

mkfifo "$work/keys"
script -qfec "'$root/scripts/wine-run' '$build' '$build/bin/pspc-link.exe' --listen 127.0.0.1 --port 0 --device 127.0.0.1 --unsafe-local-device" \
    "$work/screen" < "$work/keys" > /dev/null &
term=$!
exec 4> "$work/keys"   # the keyboard

await 'Listening for a PsPC on 127\.0\.0\.1:[0-9]+([^0-9]|$)'
port=$(grep -aoE 'Listening for a PsPC on 127\.0\.0\.1:[0-9]+([^0-9]|$)' "$work/screen" | head -1 | sed 's/.*://; s/[^0-9].*//')
exec 3<> "/dev/tcp/127.0.0.1/$port"
# The leading 0, a password challenge with key 0x5A, then at once the
# information packet (76 bytes: CE 2.11, "PsPC", "Palm PC2", "Model"): the
# password is asked for once the packet is in.
printf '\x00\x00\x00\x00\x5a\x02\x00\x00\x4c\x00\x00\x00' >&3
printf '\x24\0\0\0\x02\x0b\0\0\xa0\x0f\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x24\0\0\0\x2e\0\0\0' >&3
printf '\x40\0\0\0P\0s\0P\0C\0\0\0P\0a\0l\0m\0 \0P\0C\0\x32\0\0\0M\0o\0d\0e\0l\0\0\0' >&3
await 'Password:'
# Wine's console puts the terminal in raw mode only once the program reads:
# keys that come before are echoed by the terminal itself and then dropped.
# A user types once the prompt is read, so the keys wait for that too.
tty=$(readlink "/proc/$(pgrep -P "$term" | head -1)/fd/0")
case "$tty" in /dev/pts/*) ;; *) fail "no terminal found under script(1): '$tty'" ;; esac
for _ in $(seq 300); do
    stty -F "$tty" -a 2>/dev/null | grep -q -- '-echo ' && break
    sleep 0.1
done
stty -F "$tty" -a | grep -q -- '-echo ' || fail "the console never read its password"

password=Hidden99
printf '%s\r' "$password" >&4
# The answer, 20 bytes: [u16 length][UTF-16LE with its NUL, every byte XORed with 0x5A].
want="1200"  # 9 characters of 2 bytes, the NUL counted
for ((i = 0; i < ${#password}; i++)); do
    want+=$(printf '%02x5a' $(( $(printf '%d' "'${password:i:1}") ^ 0x5a )))
done
want+="5a5a"
got=$(timeout 20 head -c 20 <&3 | od -An -tx1 | tr -d ' \n') || true
[ "$got" = "$want" ] || fail "the device got '$got', not '$want'"
printf '\x01\x00' >&3

printf '\x03' >&4   # Ctrl+C
await 'pspc-link ended\.'
for _ in $(seq 100); do kill -0 "$term" 2>/dev/null || break; sleep 0.2; done
kill -0 "$term" 2>/dev/null && fail "pspc-link did not end after Ctrl+C"
wait "$term" || fail "pspc-link ended with status $?"
term=
# Everything the terminal showed, from start to end.
grep -aq "$password" "$work/screen" && fail "the password was shown"
echo "PASS: the password was not shown, and Ctrl+C ended pspc-link"
