#!/usr/bin/env bash
# The headless demo, run twice: the device gets the component, its own older
# file stays in \Temp and the second run finds every file in place, and each
# step has its screenshot, whose caption is drawn as on Windows and whose
# every text is drawn (the demo's --verbose report). Then the demo through the
# wire (--wire), as a user runs it, on a fresh device: the same files, and the
# same remote calls in the same order, as the first run in process. The
# screenshots and the call logs are read by tests/demo/demo_check.cpp.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/build/tmp/demo-test"
wired="$out-wire"
rm -rf "$out" "$out".*.log "$out".first-device "$wired"
mkdir -p "$out"
. "$root/tests/support/checks.sh"
. "$root/scripts/lib.sh"

# Runs demo_check CHECK ARGS... (its paths Windows paths): a check that fails
# there fails the test, saying WHAT and then what demo_check found.
# Usage: check WHAT CHECK ARGS...
check() {
    local what=$1 said status
    shift
    said=$("$root/scripts/wine-run" "$build" "$build/bin/demo_check.exe" "$@" 2>&1)
    status=$?
    said=${said//$'\r'/}
    [ "$status" = 0 ] || fail "$what: ${said:-demo_check ended with exit code $status}"
}

for run in 1 2; do
    if ! DEMO_SKIP_BUILD=1 DEMO_ON_CURRENT_DISPLAY=1 "$root/scripts/demo" --headless --verbose --output "$out" \
            > "$out.run$run.log" 2>&1; then
        fail "demo run $run failed"
        cat "$out.run$run.log"
    fi
    tree="$out/tree/English/Serial"
    device="$out/device"
    for file in "$tree"/*; do
        name=$(basename "$file")
        cmp -s "$file" "$device/Windows/$name" || fail "run $run: \\Windows\\$name differs from the component"
    done
    # Both runs leave the device's own serial.dll in \Temp beside the install
    # journal, and nothing else: the second finds the first run's files in
    # place and writes none, to the journal neither.
    older_serial_dll | cmp -s - "$device/Temp/serial.dll" ||
        fail "run $run: the device's older serial.dll is not in \\Temp"
    [ "$(ls "$device/Temp" | tr '\n' ' ')" = "serial.dll vdxSetup.dat " ] ||
        fail "run $run: \\Temp holds $(ls "$device/Temp" | tr '\n' ' ')"
    if [ "$run" = 1 ]; then
        cp -r "$device" "$out.first-device"
    elif grep -q $'\tCe\(WriteFile\|MoveFile\|DeleteFile\)\t' "$device/calls.log"; then
        fail "run 2 wrote to the device: $(grep -c $'\tCeWriteFile\t' "$device/calls.log") writes"
    else
        cmp -s "$out.first-device/Temp/vdxSetup.dat" "$device/Temp/vdxSetup.dat" ||
            fail "run 2 changed the install journal"
    fi
    shots=$(winpath "$out/screenshots")
    check "run $run" pictures "$shots\1-setup-options.png" 400 250 \
                              "$shots\2-transfer.png" 300 150 \
                              "$shots\3-final-warning.png" 200 80
    # The runner measures each picture's close box: Marlett's cross, not a letter.
    for shot in 1-setup-options 2-transfer 3-final-warning; do
        grep -q "^  $shot.png: close box drawn as a cross" "$out.run$run.log" ||
            fail "run $run: $shot.png is no picture of the close box as Windows draws it:" \
                "$(grep "^  $shot.png: " "$out.run$run.log" | tail -1)"
    done
    # And each text of each picture: a picture taken before its window had
    # painted lacks some.
    for shot in 1-setup-options 2-transfer 3-final-warning; do
        grep -q "^  $shot.png: every text drawn" "$out.run$run.log" ||
            fail "run $run: $shot.png does not show every text:" \
                "$(grep -E "^  $shot.png: (text NOT|no picture)" "$out.run$run.log" | tail -1)"
    done
    grep -q "The device folder is $device" "$out.run$run.log" || fail "run $run does not say where the device is"
    grep -q 'Setup Options: component 72 KB, needed 72 KB, available' "$out.run$run.log" ||
        fail "run $run: the figures were not filled"
done

# Through the wire, on free ports of its own: the link manager and the device end
# by themselves when the run is over (the demo fails when either had to be killed).
claim_free_ports || fail "no free loopback ports to claim"
if ! DEMO_SKIP_BUILD=1 DEMO_ON_CURRENT_DISPLAY=1 "$root/scripts/demo" --headless --wire --ports "${free_ports:-28890}" \
        --output "$wired" > "$out.wire.log" 2>&1; then
    fail "the demo through the wire failed"
    cat "$out.wire.log"
fi
# Without --verbose the demo names its screenshots and keeps the measures to itself.
for shot in 1-setup-options 2-transfer 3-final-warning; do
    grep -q "^  screenshot $shot.png ([0-9]* by [0-9]*)" "$out.wire.log" ||
        fail "the wire demo did not name its screenshot $shot.png"
done
measures='^  [^ ]+\.png: (close box|text |every text)'
! grep -qE "$measures" "$out.wire.log" ||
    fail "the wire demo printed the picture check without --verbose: $(grep -m1 -E "$measures" "$out.wire.log")"
grep -q "^  PsPC 'PsPC' (Palm PC2, Windows CE 2.11) connected" "$out.wire.log" ||
    fail "the wire demo's link manager did not say the device connected"
grep -q "^  pspc-link ended." "$out.wire.log" || fail "the wire demo's link manager did not end by itself"
for folder in Windows Temp; do
    diff -r "$out.first-device/$folder" "$wired/device/$folder" > "$out.wire-diff.log" 2>&1 ||
        fail "through the wire \\$folder differs from the run in process: $(head -3 "$out.wire-diff.log")"
done
[ -s "$out.first-device/calls.log" ] || fail "the run in process left no call log"
check "through the wire the remote calls differ from the run in process" \
    same-calls "$(winpath "$out.first-device")" "$(winpath "$wired/device")"
check "the wire run's call log holds no copy" writes "$(winpath "$wired/device")" 10

# The same check refuses pictures taken the moment each window shows, before
# it has painted: the runner holds the window's thread meanwhile and says which
# texts were still to be painted. On a busy machine a window may paint before
# the runner catches it, so a run that caught none is made again, up to three.
caught=0
for attempt in 1 2 3; do
    early="$out/early$attempt"
    log="$out.early$attempt.log"
    DEMO_SHOOT_EARLY=1 DEMO_SKIP_BUILD=1 DEMO_ON_CURRENT_DISPLAY=1 "$root/scripts/demo" --headless --verbose --output "$early" \
        > "$log" 2>&1 || fail "the demo with early pictures failed: $(tail -5 "$log")"
    for shot in 1-setup-options 2-transfer 3-final-warning; do
        grep -q "^  $shot.png: taken early, before these texts were painted" "$log" || continue
        caught=$((caught + 1))
        grep -q "^  $shot.png: text NOT drawn in " "$log" ||
            fail "$shot.png, taken before its window had painted, passed the picture check"
    done
    [ "$caught" = 0 ] || break
done
[ "$caught" -gt 0 ] || fail "no picture was taken before its window had painted: $(grep 'taken early' "$log")"

finish
