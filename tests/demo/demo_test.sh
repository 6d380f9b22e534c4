#!/usr/bin/env bash
# The headless demo, run twice on one device. Each run installs the
# component's first release, then its second over it, then setup.exe /restore:
# after the install and the upgrade \Windows holds the release and \Temp the
# device's own older serial.dll beside the journal, and nothing else; the
# restore puts \Windows and \Temp back as they were before the first install,
# no journal left; the second run makes the same history byte for byte. Each
# screenshot (the install's three windows, the restore's question, Transfer
# dialog and final warning) has its caption drawn as on Windows and every text
# drawn (the demo's --verbose report). Then the demo through the wire
# (--wire), as a user runs it, on a fresh device: the same devices after each
# run, and the same remote calls in the same order, as the first run in
# process. The screenshots and the call logs are read by tests/demo/demo_check.cpp.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/build/tmp/demo-test"
wired="$out-wire"
first="$out.first-run"
rm -rf "$out" "$out".*.log "$first" "$wired"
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

# Every file of RELEASE's component is in KEPT's \Windows, and KEPT's \Temp
# holds the device's own serial.dll and the journal, nothing else.
# Usage: holds_release WHAT KEPT RELEASE
holds_release() {
    local what=$1 kept=$2 file
    for file in "$3"/English/Serial/*; do
        cmp -s "$file" "$kept/Windows/$(basename "$file")" ||
            fail "$what: \\Windows\\$(basename "$file") is not the release's"
    done
    older_serial_dll | cmp -s - "$kept/Temp/serial.dll" || fail "$what: the device's own serial.dll is not in \\Temp"
    [ "$(ls "$kept/Temp" | tr '\n' ' ')" = "serial.dll vdxSetup.dat " ] ||
        fail "$what: \\Temp holds $(ls "$kept/Temp" | tr '\n' ' ')"
}

from_field=1009   # IDC_FROM_FIELD
shots_of_a_run=(1-setup-options 2-transfer 3-final-warning 4-restore-question 5-restore-transfer 6-restore-final-warning)
for run in 1 2; do
    log="$out.run$run.log"
    if ! DEMO_SKIP_BUILD=1 DEMO_ON_CURRENT_DISPLAY=1 "$root/scripts/demo" --headless --verbose --output "$out" \
            > "$log" 2>&1; then
        fail "demo run $run failed"
        cat "$log"
    fi
    holds_release "run $run, after the install" "$out/after-install" "$out/release-1"
    holds_release "run $run, after the upgrade" "$out/after-upgrade" "$out/release-2"
    # The device's asset tool writes its record at every run's probe; setup never does.
    diff -r -x vdxAssetData.dat "$out/before" "$out/after-restore" > "$out.restore-diff.log" 2>&1 ||
        fail "run $run: the restore did not put the device back as before the first install: $(head -3 "$out.restore-diff.log")"
    diff -r "$out/after-restore" "$out/device" --exclude=calls.log --exclude=pspc.ini > /dev/null 2>&1 ||
        fail "run $run: the device is not what the demo kept of it after the restore"
    if [ "$run" = 1 ]; then
        mkdir -p "$first"
        cp -r "$out/after-install" "$out/after-upgrade" "$out/after-restore" "$out/device" "$first/"
    else
        for kept in after-install after-upgrade after-restore; do
            diff -r "$first/$kept" "$out/$kept" > "$out.again-diff.log" 2>&1 ||
                fail "run 2 made another history than run 1 ($kept): $(head -3 "$out.again-diff.log")"
        done
    fi
    shots=$(winpath "$out/screenshots")
    check "run $run" pictures "$shots\1-setup-options.png" 400 250 \
                              "$shots\2-transfer.png" 300 150 \
                              "$shots\3-final-warning.png" 200 80 \
                              "$shots\4-restore-question.png" 200 80 \
                              "$shots\5-restore-transfer.png" 300 150 \
                              "$shots\6-restore-final-warning.png" 200 80
    # The runner measures each picture's close box (Marlett's cross, not a
    # letter) and each text of it: a picture taken before its window had
    # painted lacks some.
    for shot in "${shots_of_a_run[@]}"; do
        grep -q "^  $shot.png: close box drawn as a cross" "$log" ||
            fail "run $run: $shot.png is no picture of the close box as Windows draws it:" \
                "$(grep "^  $shot.png: " "$log" | tail -1)"
        grep -q "^  $shot.png: every text drawn" "$log" ||
            fail "run $run: $shot.png does not show every text:" \
                "$(grep -E "^  $shot.png: (text NOT|no picture)" "$log" | tail -1)"
    done
    # What each picture shows, as the runner read it from the windows.
    grep -q 'Setup Options: component 72 KB, needed 72 KB, available' "$log" || fail "run $run: the figures were not filled"
    grep -qF "Question: $(catalogue_text IDS_RESTORE_QUESTION)" "$log" ||
        fail "run $run: the restore did not ask its question"
    grep -qF 'Restore: \Temp\serial.dll -> WCE:\\Windows\serial.dll' "$log" ||
        fail "run $run: the restore's Transfer dialog was not caught putting serial.dll back:" \
            "$(grep '^Restore: ' "$log")"
    grep -qF "5-restore-transfer.png: text \"\\Temp\\serial.dll\" (Static $from_field)" "$log" ||
        fail "run $run: the restore's Transfer picture does not show the backup in its From field"
    [ "$(grep -cF "Final warning: $(catalogue_text IDS_PRESS_RESET)" "$log")" = 3 ] ||
        fail "run $run: not every run ended with the RESET warning: $(grep -E '^(Final warning|Error|demo): ' "$log")"
    grep -q "^The device folder is $out/device" "$log" || fail "run $run does not say where the device is"
done

# Through the wire, on free ports of its own: the link manager and the device end
# by themselves when the runs are over (the demo fails when either had to be killed).
claim_free_ports || fail "no free loopback ports to claim"
trap 'rm -f "${free_ports_claim:-}"' EXIT
if ! DEMO_SKIP_BUILD=1 DEMO_ON_CURRENT_DISPLAY=1 "$root/scripts/demo" --headless --wire --ports "${free_ports:-28890}" \
        --output "$wired" > "$out.wire.log" 2>&1; then
    fail "the demo through the wire failed"
    cat "$out.wire.log"
fi
# Without --verbose the demo names its screenshots and keeps the measures to itself.
for shot in "${shots_of_a_run[@]}"; do
    grep -q "^  screenshot $shot.png ([0-9]* by [0-9]*)" "$out.wire.log" ||
        fail "the wire demo did not name its screenshot $shot.png"
done
measures='^  [^ ]+\.png: (close box|text |every text)'
! grep -qE "$measures" "$out.wire.log" ||
    fail "the wire demo printed the picture check without --verbose: $(grep -m1 -E "$measures" "$out.wire.log")"
grep -q "^  PsPC 'PsPC' (Palm PC2, Windows CE 2.11) connected" "$out.wire.log" ||
    fail "the wire demo's link manager did not say the device connected"
grep -q "^  pspc-link ended." "$out.wire.log" || fail "the wire demo's link manager did not end by itself"
for kept in after-install after-upgrade after-restore; do
    diff -r "$first/$kept" "$wired/$kept" > "$out.wire-diff.log" 2>&1 ||
        fail "through the wire the device $kept differs from the run in process: $(head -3 "$out.wire-diff.log")"
done
[ -s "$first/device/calls.log" ] || fail "the run in process left no call log"
check "through the wire the remote calls differ from the run in process" \
    same-calls "$(winpath "$first/device")" "$(winpath "$wired/device")"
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
    for shot in "${shots_of_a_run[@]}"; do
        grep -q "^  $shot.png: taken early, before these texts were painted" "$log" || continue
        caught=$((caught + 1))
        grep -q "^  $shot.png: text NOT drawn in " "$log" ||
            fail "$shot.png, taken before its window had painted, passed the picture check"
    done
    [ "$caught" = 0 ] || break
done
[ "$caught" -gt 0 ] || fail "no picture was taken before its window had painted: $(grep 'taken early' "$log")"

finish
