#!/usr/bin/env bash
# Device folders on read-only file systems, which a test program under Wine
# cannot make itself: a whole device folder bind-mounted read-only
# (`complete`), an empty read-only tmpfs (`empty`) and a device folder on a
# writable tmpfs with no room left (`full`), then the test that connects to
# them. The mounts are always taken down again. Without the right
# to mount (not root) the test is skipped (exit code 77).
# Usage: read_only_device_test.sh BUILD_DIR
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
base="$build/tmp/EmulatorReadOnly.mounts"

unmount_all() {
    for point in "$base/complete" "$base/empty" "$base/full"; do
        if mountpoint -q "$point" 2>/dev/null; then umount "$point" || umount -l "$point"; fi
    done
}
# A run that was killed may have left its mounts.
unmount_all
rm -rf "$base"
trap 'unmount_all; rm -rf "$base"' EXIT
trap 'exit 1' INT TERM HUP

mkdir -p "$base/source/Windows" "$base/source/Temp" "$base/complete" "$base/empty" "$base/full"
printf 'store_size = 1000000\n' > "$base/source/pspc.ini"
if ! mount --bind "$base/source" "$base/complete" 2>/dev/null ||
   ! mount -o remount,bind,ro "$base/complete" 2>/dev/null ||
   ! mount -t tmpfs -o ro,size=64k tmpfs "$base/empty" 2>/dev/null ||
   ! mount -t tmpfs -o size=64k tmpfs "$base/full" 2>/dev/null; then
    echo "skipped: cannot mount read-only file systems here (needs root)"
    exit 77
fi
if touch "$base/complete/x" 2>/dev/null || touch "$base/empty/x" 2>/dev/null; then
    echo "the read-only mounts can be written"
    exit 1
fi
# The full device lacks nothing but room: its folders and profile are there,
# and a file takes up every byte left.
mkdir -p "$base/full/device/Windows" "$base/full/device/Temp"
printf 'store_size = 1000000\n' > "$base/full/device/pspc.ini"
dd if=/dev/zero of="$base/full/filler" bs=4096 2>/dev/null
if printf x > "$base/full/x" 2>/dev/null; then
    echo "the full tmpfs still takes a byte"
    exit 1
fi

winpath() { printf 'Z:%s' "${1//\//\\}"; }
PSPC_TEST_READ_ONLY_DIR=$(winpath "$base") "$root/scripts/wine-run" "$build" \
    "$build/bin/profile_tests.exe" --gtest_filter='EmulatorReadOnly.*'
