# Sourced by scripts/test, scripts/demo, scripts/bench and scripts/package: the
# build and the virtual display they share. Sets root (the checkout) and build
# (its build folder).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"

# Installs what is missing, configures the build folder and builds TARGETs
# (everything when none is named).
build_project() {
    "$root/scripts/bootstrap"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    local targets=()
    for target in "$@"; do targets+=(--target "$target"); done
    cmake --build "$build" -j "$(nproc)" "${targets[@]}"
}

# Keeps a program on the desktop of the running wineserver (WINEPREFIX,
# DISPLAY) until that server ends. Wine closes its desktop a second after the
# last program on it ends, and the next program that needs a desktop starts
# it again and hands it its own standard error: a test program's output pipe
# would then stay open after the test ended, for as long as the desktop
# lives. cmd.exe waits on a fifo that nothing writes to.
keep_desktop_up() {
    local fifo
    fifo=$(mktemp -u) && mkfifo "$fifo" || return 1
    (exec 9<>"$fifo"; rm -f "$fifo"; exec wine cmd.exe <&9 >/dev/null 2>&1) &
}

# Runs COMMAND on a new 1024 by 768 virtual display with the Wine prefix PREFIX
# (made when missing) and one wineserver kept up for the whole command: a
# wineserver that exits and restarts between programs makes every start slow.
# Wine's own processes end before the display goes. Each script has a prefix
# of its own, so that the demo and the tests can run at the same time.
# Usage: on_virtual_display PREFIX COMMAND...
on_virtual_display() {
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
        . "$0/scripts/lib.sh"
        export WINEPREFIX="$2"
        "$0/scripts/wine-prefix" "$1" "$2" && wineserver -p && keep_desktop_up && "${@:3}"
        rc=$?
        wineserver -k 2>/dev/null
        wineserver -w 2>/dev/null
        exit $rc' "$root" "$build" "$@"
}
