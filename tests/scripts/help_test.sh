#!/usr/bin/env bash
# Every script of scripts/ answers -h and --help with its own usage at once:
# exit code 0, its name and a usage line on the standard output, and nothing
# installed, built or started first. Each program a script could install,
# build or start with is a stand-in here that notes its call and fails.
# Usage: help_test.sh
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in apt-get cmake ctest dpkg flock i686-w64-mingw32-g++-posix i686-w64-mingw32-windres localedef \
        make sudo wine wineboot wineserver xvfb-run Xvfb; do
    printf '#!/bin/sh\necho "%s $*" >> "%s"\nexit 1\n' "$tool" "$work/called" > "$work/bin/$tool"
    chmod +x "$work/bin/$tool"
done
checked=0
for script in "$root"/scripts/*; do
    [ -f "$script" ] && [ -x "$script" ] || continue
    name=$(basename "$script")
    for flag in --help -h; do
        rm -f "$work/called"
        status=0
        PATH="$work/bin:$PATH" timeout 20 "$script" "$flag" < /dev/null > "$work/out" 2> "$work/err" || status=$?
        [ "$status" = 0 ] || fail "$name $flag ends with exit code $status: $(head -c 300 "$work/err")"
        grep -q "$name" "$work/out" || fail "$name $flag does not name the script: $(head -3 "$work/out")"
        grep -qi 'usage' "$work/out" || grep -q "^ *scripts/$name" "$work/out" ||
            fail "$name $flag prints no usage: $(head -3 "$work/out")"
        [ -s "$work/err" ] && fail "$name $flag writes to the standard error: $(head -c 300 "$work/err")"
        [ -e "$work/called" ] && fail "$name $flag ran $(tr '\n' ';' < "$work/called") before answering"
    done
    checked=$((checked + 1))
done
[ "$checked" -ge 10 ] || fail "only $checked scripts found in scripts/"
finish
