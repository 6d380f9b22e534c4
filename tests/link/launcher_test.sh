#!/usr/bin/env bash
# The launcher pspc-link, as a user starts it. One case a run:
#   decisions  what it decides before Wine starts, with a `wine` of the
#              test's own first on PATH that only notes how it was started:
#              --help and -h answered without Wine; no prefix, or one
#              WINEPREFIX names that does not exist: the commands that make
#              it, status 1, nothing made; WINEDEBUG -all unless the user set
#              it; a start that brings the prefix up to date says so first
#   wine       the real Wine in a prefix of its own: --help holds the
#              program's own --help; a Wine server of the prefix with the
#              umask 022 and no program left (ending) is waited for, and the
#              link manager then starts; one that serves a program is
#              refused at once, naming the program, and so is one started
#              to run without end (wineserver -p)
# Usage: launcher_test.sh BUILD_DIR CASE
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
case=$2
launcher="$build/bin/pspc-link"
work="$build/launcher-test/$case"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
rm -rf "$work"
mkdir -p "$work"

# Waits at most 30 s for file $1 to hold text matching $2.
await() {
    for _ in $(seq 300); do
        grep -aqE "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

case $case in
decisions)
    trap 'rm -rf "$work"' EXIT
    # The test's wine: it notes its arguments, WINEDEBUG and the umask.
    mkdir -p "$work/path" "$work/home"
    cat > "$work/path/wine" <<EOF
#!/bin/sh
{ echo "args: \$*"; echo "WINEDEBUG=\${WINEDEBUG-unset}"; echo "umask: \$(umask)"; } > "$work/wine-ran"
EOF
    chmod +x "$work/path/wine"
    # The launcher with HOME in the test's folder; the rest of its
    # environment is given as NAME=VALUE before the arguments.
    launch() {
        rm -f "$work/wine-ran"
        env -u WINEPREFIX -u WINEDEBUG -u DISPLAY HOME="$work/home" PATH="$work/path:$PATH" "$@" \
            > "$work/out" 2> "$work/err"
    }
    usage_text=$(cat "$root/link/usage.txt")

    for asked in "--help" "-h" "--port 0 --help"; do
        # shellcheck disable=SC2086
        launch "$launcher" $asked
        status=$?
        [ "$status" = 0 ] || fail "$asked: status $status"
        [ -e "$work/wine-ran" ] && fail "$asked started Wine"
        [ "$(head -c ${#usage_text} "$work/out")" = "$usage_text" ] ||
            fail "$asked did not print the usage text first: $(cat "$work/out")"
        grep -q 'It makes no prefix' "$work/out" || fail "$asked did not say what the launcher does"
        [ -e "$work/home/.wine" ] && fail "$asked made ~/.wine"
    done

    # The commands for a prefix whose name holds a quote and a $( ) paste back to that name.
    odd="$work/it's \$(touch $work/ran)"
    launch WINEPREFIX="$odd" "$launcher" --port 0
    pasted=$(sed -n 's/^  \(WINEPREFIX=.*\) wineboot --init$/\1/p' "$work/err")
    [ -n "$pasted" ] && [ "$(eval "printf '%s' $pasted" | sed 's/^WINEPREFIX=//')" = "$odd" ] && [ ! -e "$work/ran" ] ||
        fail "the commands for an odd prefix name do not paste back to it: $(cat "$work/err")"

    # No prefix: the commands that make it, for ~/.wine and for a WINEPREFIX.
    for named in "" "$work/named"; do
        if [ -n "$named" ]; then launch WINEPREFIX="$named" "$launcher" --port 0; else launch "$launcher" --port 0; fi
        status=$?
        where=${named:-$work/home/.wine}
        [ "$status" = 1 ] || fail "no prefix ${named:+(WINEPREFIX)}: status $status"
        [ -e "$work/wine-ran" ] && fail "no prefix ${named:+(WINEPREFIX)}: Wine was started"
        [ -e "$where" ] && fail "no prefix ${named:+(WINEPREFIX)}: $where was made"
        grep -q "there is no Wine prefix in $where" "$work/err" &&
            grep -q "wineboot --init" "$work/err" &&
            grep -q "cp /usr/share/wine/fonts/marlett.ttf '$where/drive_c/windows/Fonts/'" "$work/err" ||
            fail "no prefix ${named:+(WINEPREFIX)}: it did not say how to make it: $(cat "$work/err")"
        if [ -n "$named" ]; then
            grep -q "WINEPREFIX='$named' wineboot --init" "$work/err" ||
                fail "the commands do not name the WINEPREFIX: $(cat "$work/err")"
        fi
    done

    # A prefix up to date, and one Wine will bring up to date (a stamp that
    # is not wine.inf's time), with a display; the user's WINEDEBUG kept.
    prefix="$work/prefix"
    mkdir -p "$prefix"
    # A stray system.reg alone is no prefix: Wine would make the rest of one.
    : > "$prefix/system.reg"
    launch WINEPREFIX="$prefix" DISPLAY=:0 "$launcher" --port 0
    status=$?
    [ "$status" = 1 ] && [ ! -e "$work/wine-ran" ] && grep -q 'is not a whole Wine prefix' "$work/err" ||
        fail "a stray system.reg was taken for a prefix: $status $(cat "$work/err")"
    printf 'WINE REGISTRY Version 2\n' > "$prefix/system.reg"
    mkdir -p "$prefix/drive_c"
    # No update stamp: Wine brings the prefix up to date, and the shell says nothing of the missing file.
    rm -f "$prefix/.update-timestamp"
    launch WINEPREFIX="$prefix" DISPLAY=:0 WINEDEBUG= "$launcher" --port 0
    [ "$(cat "$work/err")" = "pspc-link: Wine brings the prefix $prefix up to date first; this start takes a while (once)." ] ||
        fail "no update stamp: it said $(cat "$work/err")"
    grep -qx "WINEDEBUG=-all" "$work/wine-ran" 2>/dev/null || fail "an empty WINEDEBUG let Wine's messages through"
    inf=/usr/share/wine/wine.inf
    current=disable
    [ -f "$inf" ] && current=$(stat -c %Y "$inf")
    while read -r stamp debug want_debug want_line; do
        echo "$stamp" > "$prefix/.update-timestamp"
        if [ "$debug" = - ]; then
            launch WINEPREFIX="$prefix" DISPLAY=:0 "$launcher" --port 0
        else
            launch WINEPREFIX="$prefix" DISPLAY=:0 WINEDEBUG="$debug" "$launcher" --port 0
        fi
        what="stamp $stamp, WINEDEBUG $debug"
        grep -q "^args: $build/bin/pspc-link.exe --port 0\$" "$work/wine-ran" 2>/dev/null ||
            { fail "$what: Wine was not started as it should be: $(cat "$work/err")"; continue; }
        grep -qx "WINEDEBUG=$want_debug" "$work/wine-ran" || fail "$what: $(grep WINEDEBUG "$work/wine-ran")"
        grep -qx "umask: 0077" "$work/wine-ran" || fail "$what: Wine ran with $(grep umask "$work/wine-ran")"
        if [ "$want_line" = yes ]; then
            grep -q 'up to date first; this start takes a while' "$work/err" || fail "$what: no line of its own"
        else
            [ -s "$work/err" ] && fail "$what: it said $(cat "$work/err")"
        fi
    done <<EOF
$current - -all no
$current warn+all warn+all no
1 - -all yes
EOF
    # Without a display a prefix to bring up to date is refused.
    echo 1 > "$prefix/.update-timestamp"
    launch WINEPREFIX="$prefix" "$launcher" --port 0
    status=$?
    [ "$status" = 1 ] && [ ! -e "$work/wine-ran" ] && grep -q 'no display' "$work/err" ||
        fail "without a display a prefix to bring up to date was not refused: $status $(cat "$work/err")"
    ;;

wine)
    [ -f "$build/wineprefix/.ready" ] || { echo "FAIL: no Wine prefix in $build/wineprefix"; exit 1; }
    . "$root/scripts/wine-env"
    unset DISPLAY
    export WINEPREFIX="$work/prefix"
    cp -a "$build/wineprefix" "$WINEPREFIX"
    held=
    cleanup() {
        exec 5>&- 6>&- 2>/dev/null
        [ -n "$held" ] && kill "$held" 2>/dev/null
        wineserver -k 2>/dev/null; wineserver -w 2>/dev/null
        rm -rf "$work"
    }
    trap cleanup EXIT

    # Its help holds the program's own, word for word.
    wine "$build/bin/pspc-link.exe" --help > "$work/program-help" 2>/dev/null
    "$launcher" --help > "$work/launcher-help" 2>&1
    program=$(tr -d '\r' < "$work/program-help")
    [ -n "$program" ] && [ "$(head -c ${#program} "$work/launcher-help")" = "$program" ] ||
        fail "the launcher's --help is not the program's: $(diff <(echo "$program") "$work/launcher-help")"
    wineserver -k; wineserver -w

    # The link manager started by the launcher, its input a pipe the test
    # holds; its output in $work/link.
    start_link() {
        rm -f "$work/input"
        mkfifo "$work/input"
        (umask 022; exec "$launcher" --listen 127.0.0.1 --port 0 --ping-interval 60000) \
            < "$work/input" > "$work/link" 2>&1 &
        link=$!
        exec 5> "$work/input"
    }
    # Its status once its input ends, at most 30 s later.
    end_link() {
        exec 5>&-
        for _ in $(seq 300); do kill -0 "$link" 2>/dev/null || break; sleep 0.1; done
        kill "$link" 2>/dev/null
        wait "$link"
    }

    # A server with the umask 022 that has no program left, as one lingers
    # after setup.exe: the last program of its prefix has just ended.
    (umask 022; exec wine cmd.exe /c exit) > /dev/null 2>&1
    start_link
    await "$work/link" 'Listening for a PsPC on 127\.0\.0\.1:[0-9]+|pspc-link:.*(does not start|did not end)' ||
        fail "the link manager did not start beside an ending server"
    grep -q 'still ending' "$work/link" || fail "it did not say it waits for the ending server: $(cat "$work/link")"
    grep -q 'Listening for a PsPC on 127\.0\.0\.1' "$work/link" ||
        fail "it did not start once the server had ended: $(cat "$work/link")"
    grep -q 'err:\|fixme:' "$work/link" && fail "Wine's own messages were shown: $(cat "$work/link")"
    end_link
    status=$?
    [ "$status" = 0 ] || fail "the link manager ended with $status: $(cat "$work/link")"
    wineserver -w

    # A program of the prefix under a server with the umask 022: refused at
    # once, the program named.
    rm -f "$work/held-input"
    mkfifo "$work/held-input"
    (umask 022; exec wine cmd.exe) < "$work/held-input" > "$work/held" 2>&1 &
    held=$!
    exec 6> "$work/held-input"
    # Running once a process of this prefix is the Windows program cmd.exe
    # (not yet the wine command that starts it).
    for _ in $(seq 300); do
        for process in /proc/[0-9]*; do
            tr '\0' '\n' 2>/dev/null < "$process/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" &&
                tr '\0' ' ' 2>/dev/null < "$process/cmdline" | grep -qi '^c:\\windows\\system32\\cmd\.exe' && break 2
        done
        sleep 0.1
    done
    start_link
    end_link
    status=$?
    [ "$status" = 1 ] || fail "beside a running program the launcher ended with $status: $(cat "$work/link")"
    grep -q 'other Wine programs of the prefix' "$work/link" && grep -qi 'cmd\.exe' "$work/link" ||
        fail "it did not name the running program: $(cat "$work/link")"
    grep -q 'Relay on' "$work/link" && fail "the link manager started beside a server with the umask 022"
    exec 6>&-
    wait "$held" 2>/dev/null
    held=
    wineserver -w

    # A server started to run on without end (wineserver -p) is not ending:
    # refused at once, with the way to end it. (A program run in it first:
    # the server is up once it has ended.)
    (umask 022; wineserver -p; exec wine cmd.exe /c exit) > /dev/null 2>&1
    start_link
    end_link
    status=$?
    [ "$status" = 1 ] && grep -q 'without end (wineserver -p).*wineserver -k' "$work/link" ||
        fail "beside a server that runs without end: status $status, $(cat "$work/link")"
    ;;
*)
    echo "FAIL: no case $case"
    exit 2
    ;;
esac

[ "$failures" = 0 ] && echo "PASS: the launcher, $case" && exit 0
exit 1
