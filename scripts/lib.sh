# Sourced by the scripts and the shell tests: the build and the virtual
# display they share. Sets root (the checkout) and build (its build folder).
# A script that sources it first answers -h and --help (scripts/usage.sh).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
. "$root/scripts/usage.sh"

# Reads a script's arguments into variables. Each OPTION is FLAG=NAME (the
# flag sets NAME to 1) or FLAG:NAME (the flag sets NAME to the argument after
# it). --output DIR, which every script that writes takes, sets out to the
# folder, made when missing. -h or --help anywhere prints the script's help;
# anything else prints the usage and ends the script.
# Usage: read_options USAGE OPTION... -- ARGUMENTS...
read_options() {
    local usage=$1 options=() option taken
    shift
    while [ "$1" != -- ]; do options+=("$1"); shift; done
    shift
    while [ $# -gt 0 ]; do
        taken=0
        if [ "$1" = --help ] || [ "$1" = -h ]; then print_usage; exit 0; fi
        if [ "$1" = --output ] && [ $# -ge 2 ]; then
            out=$(mkdir -p "$2" && cd "$2" && pwd) || exit 2
            taken=2
        fi
        for option in "${options[@]}"; do
            [ "$taken" = 0 ] || break
            if [ "$option" = "$1=${option#*=}" ]; then
                printf -v "${option#*=}" 1
                taken=1
            elif [ "$option" = "$1:${option#*:}" ] && [ $# -ge 2 ]; then
                printf -v "${option#*:}" %s "$2"
                taken=2
            fi
        done
        [ "$taken" != 0 ] || { echo "usage: $usage" >&2; exit 2; }
        shift "$taken"
    done
}

# The Windows path of a host path, as Wine's drive Z: shows the host's root.
winpath() {
    printf 'Z:%s' "${1//\//\\}"
}

# The older serial.dll that the demo's device holds before its first run.
older_serial_dll() {
    head -c 40960 < <(yes 'an older serial driver ')
}

# The demo's component below TREE: a few files of the English Serial component.
make_demo_tree() {
    local serial="$1/English/Serial"
    mkdir -p "$serial"
    head -c 49152 < <(yes 'Vardex serial driver for PsPC ') > "$serial/serial.dll"
    head -c 24576 < <(yes 'Vardex serial settings ') > "$serial/serialui.dll"
    printf '[Version]\r\nSignature="$Windows CE$"\r\nProvider=Vardex\r\n' > "$serial/serial.inf"
    printf 'Port=COM1\r\nBaud=19200\r\n' > "$serial/serial.cfg"
    printf 'Vardex Serial component for PsPC.\r\nPress RESET after setup.\r\n' > "$serial/readme.txt"
}

# The demo's device in folder DEVICE: an English PsPC of version 1.20 that
# holds an older serial.dll.
make_demo_device() {
    mkdir -p "$1/Windows" "$1/Temp"
    older_serial_dll > "$1/Windows/serial.dll"
    cat > "$1/pspc.ini" <<'PROFILE'
# An English PsPC of version 1.20 with 4 MB of storage, on a slow cradle link.
asset_version = 1.20
asset_language = ENG
store_size = 4194304
latency_ms = 40
PROFILE
}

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
# (made when missing) and one wineserver kept up for the whole command
# (scripts/in-prefix). Wine's own processes end before the display goes. Each
# script has a prefix of its own, so that the demo and the tests can run at
# the same time.
# Usage: on_virtual_display PREFIX COMMAND...
on_virtual_display() {
    xvfb-run -a -s "-screen 0 1024x768x24" "$root/scripts/in-prefix" "$@"
}
