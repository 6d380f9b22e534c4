#!/usr/bin/env bash
# A locked device that goes while pspc-link.exe's console asks for its
# password, in a terminal under Wine as a user runs it (tests/link/terminal.sh):
#   - it sends a 0 header (legal at any time) while "Password:" shows, then
#     closes: the prompt ends, and a device that dials next is taken;
#   - it floods while "Password:" shows: it is dropped, and the next device
#     is taken.
# Usage: console_device_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
. "$root/tests/link/terminal.sh"

start_in_terminal "$root/scripts/wine-run" "$build" "$build/bin/pspc-link.exe" --listen 127.0.0.1 --port 0 \
    --device 127.0.0.1 --unsafe-local-device

# A byte waiting must not hide the close behind it.
dial_locked 1
bytes 00000000 >&3
exec 3>&-
await 'The PsPC at 127\.0\.0\.1 went away while its password was asked for\.'
dial_locked 2

# The second device floods while its password is asked for.
head -c 1000000 /dev/zero >&3 2>/dev/null || true
await 'would not stop sending while its password was asked for; it was dropped\.'
exec 3>&-
dial_locked 3
exec 3>&-
end_with_ctrl_c
echo "PASS: on the console, a device that goes during the prompt is seen to go, and the next one is taken"
