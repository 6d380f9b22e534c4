# Sourced first by every script here (scripts/lib.sh sources it for those
# that use it): -h or --help as the first argument prints the script's
# opening comment, which says what it does and how to call it, and ends the
# script before it installs, builds or starts anything.
# Usage: . "$(dirname "$0")/usage.sh"   (the script's own arguments stay)

# The comment below the script's first line, without its "# ".
print_usage() {
    sed -n '2,${/^#/!q;s/^# \{0,1\}//p;}' "$0"
}

case "${1:-}" in
    -h|--help) print_usage; exit 0 ;;
esac
