#!/usr/bin/env bash
# Another user of this computer, made as Debian's `useradd -m` makes one, tries
# to get at the device of this user (root here: CI runs as root). This user
# starts the link manager as the README says, with its launcher, from a shell
# with the usual umask 022, in a Wine prefix of its own below a folder every
# user may read, as the home useradd makes is. The other user reads what it
# can, takes ports first and signals nothing of ours. One case a run:
#   files    what grants the device is this user's alone, or the link manager
#            does not start and says how to fix it
#   stale    however it ends (SIGTERM, SIGHUP, its terminal closed), its
#            relay file goes with it: no stale file names a port to take
#   second   a second start leaves the first one's link and file alone
#   device   `any` or a local device address only with the unsafe option;
#            a connection from another address is never asked a password
#   slots    idle connections of the other user, saying nothing or half a
#            proof, do not keep this user's sessions or setup.exe's run out
#            of the relay
#   crowd    a crowd of the other user's connections, each sending a
#            well-formed hello at once and sitting there, each closed one
#            opened again at once, keeps no session of this user's from its
#            first try nor setup.exe's run
#   port     the device's port taken first is said, and taken once free
#   linkfile a link file of the other user's in this user's profile (opened
#            to everyone, as some users do to share a prefix) is never used:
#            this user's setup.exe sends nothing to the port it names and
#            says why; the link manager will not start in such a folder
#   rapiport connections of the other user that sit on the device's RAPI
#            port do not keep this user's sessions or setup.exe's run out,
#            and a session that gave the locked device's password stays
#   rapiasked the same with connections that each make a request of an
#            unlocked device and then sit on the port
#   rapicrowd a crowd of the other user's connections on the device's RAPI
#            port, unlocked, each saying nothing, each closed one opened
#            again at once, keeps no session of this user's from its first
#            try nor setup.exe's run
#   rapicrowdlocked the same on a locked device, whose port closes a
#            connection that gave no password, and the crowd opens it again
#   flood    the other user floods the relay with wrong proofs and the
#            device's port from another address: this user's terminal shows
#            a line now and then, and setup.exe's run through the relay
#            completes meanwhile
#   stalled  the same while this user's terminal does not read (its terminal
#            stopped, as a stalled SSH session is): the run still completes,
#            and the terminal shows what is left once it reads again
# Skipped (exit 77) without root, which making an account needs.
# Usage: other_user_test.sh BUILD_DIR CASE
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
case=$2
if [ "$(id -u)" != 0 ]; then
    echo "SKIP: making a second Unix account needs root"
    exit 77
fi
for tool in useradd userdel runuser perl script; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -f "$build/wineprefix/.ready" ] || { echo "FAIL: no Wine prefix in $build/wineprefix"; exit 1; }
. "$root/scripts/lib.sh"
build=$(cd "$1" && pwd)
. "$root/scripts/wine-env"
# Free ports of this case's own for the device's RAPI port, the port it dials
# and the relay, claimed apart from every other test's on the machine.
. "$root/tests/support/checks.sh"
claim_free_ports || { echo "FAIL: no free loopback ports to claim"; exit 1; }
ports=$free_ports

work="$build/other-user/$case"
user="pspco$$"
pids=()
cleanup() {
    touch "$work/release" 2>/dev/null
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null && wineserver -w 2>/dev/null
    # The other user's programs end by themselves once released (each is
    # bounded besides); the account goes once they have.
    for _ in $(seq 100); do pgrep -u "$user" >/dev/null 2>&1 || break; sleep 0.1; done
    id "$user" >/dev/null 2>&1 && userdel -r -f "$user" 2>/dev/null
    id "$user" >/dev/null 2>&1 && echo "FAIL: the account $user could not be removed"
    rm -rf "$work"
    rm -f "$free_ports_claim"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work/home"
chmod 755 "$build/other-user" "$work" "$work/home"
export WINEPREFIX="$work/home/.wine"
cp -a "$build/wineprefix" "$WINEPREFIX"
profile="$WINEPREFIX/drive_c/users/$(id -un)"
linkfile="$profile/pspc-link.txt"
useradd -m -s /bin/sh "$user" || { echo "FAIL: useradd -m $user failed"; exit 1; }
# What the other user writes its findings to.
mkdir "$work/other" && chown "$user:" "$work/other"
as_other() { runuser -u "$user" -- "$@"; }
# The home is open as useradd makes one: the other user reads what is left
# readable in the profile.
echo "readable by all" > "$profile/open.txt" && chmod 644 "$profile/open.txt"
as_other cat "$profile/open.txt" >/dev/null 2>&1 ||
    { echo "FAIL: the other user cannot read a readable file of the profile: the test proves nothing"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
    [ -f "$work/link.log" ] && { echo "--- the link manager said:"; tr -d '\r' < "$work/link.log"; }
    [ "$failures" = 0 ] && echo "PASS: $case" && exit 0
    exit 1
}
# Waits at most $2 tenths of a second (default 600) for file $3 (default the
# link manager's output) to match $1.
await() {
    local tenths=0
    until grep -aqE "$1" "${3:-$work/link.log}" 2>/dev/null; do
        tenths=$((tenths + 1))
        [ "$tenths" -gt "${2:-600}" ] && return 1
        sleep 0.1
    done
}
# Waits at most $2 tenths of a second for process $1 to end; its status in $ended.
ends_within() {
    local tenths=0
    while kill -0 "$1" 2>/dev/null; do
        tenths=$((tenths + 1))
        [ "$tenths" -gt "$2" ] && return 1
        sleep 0.1
    done
    wait "$1"
    ended=$?
}
gone_within() {   # FILE, tenths
    local tenths=0
    while [ -e "$1" ]; do
        tenths=$((tenths + 1))
        [ "$tenths" -gt "$2" ] && return 1
        sleep 0.1
    done
}

# The link manager as the README starts it: its launcher, from a shell whose
# umask is the usual one. Its input stays open on fd 7. Sets link, port, relay.
start_link() {
    rm -f "$work/link.log" "$work/input"
    mkfifo "$work/input"
    exec 7<>"$work/input"
    (umask 022; exec "$build/bin/pspc-link" --listen 127.0.0.1 --port 0 --ping-interval 60000 "$@" \
        <"$work/input" >"$work/link.log" 2>&1 7>&-) &
    link=$!
    pids+=("$link")
    await 'Listening for a PsPC on 127\.0\.0\.1:[0-9]+([^0-9]|$)|does not start|pspc-link:' || return 1
    port=$(grep -aoE 'Listening for a PsPC on 127\.0\.0\.1:[0-9]+([^0-9]|$)' "$work/link.log" | head -1 | sed 's/.*://; s/[^0-9].*//')
    relay=$(grep -aoE 'Relay on 127\.0\.0\.1:[0-9]+' "$work/link.log" | head -1 | sed 's/.*://; s/[^0-9].*//')
    [ -n "$port" ]
}
end_link() {
    exec 7>&-
    ends_within "$link" 300 || { fail "the link manager did not end with its input"; kill "$link"; }
}
bytes() { printf "$(echo "$1" | tr -d ' \n' | sed 's/../\\x&/g')"; }
# The link manager as the README starts it, in a terminal of its own (a
# pseudo-terminal made by script(1), whose screen is link.log; its keyboard
# is fd 7): ports RAPI, DIAL and RELAY.
start_link_in_terminal() {
    rm -f "$work/link.log" "$work/keys"
    mkfifo "$work/keys"
    script -qfec "stty cols 400; umask 022; exec '$build/bin/pspc-link' --listen 127.0.0.1 --device 127.0.0.1 \
        --unsafe-local-device --rapi-port $1 --port $2 --relay-port $3 --ping-interval 60000" \
        "$work/link.log" < "$work/keys" > /dev/null &
    link=$!
    pids+=("$link")
    exec 7> "$work/keys"
    relay=$3
    await "Listening for a PsPC on 127\.0\.0\.1:$2([^0-9]|$)"
}
# The emulated device of this user (the demo's, unlocked unless a password
# follows): its RAPI port $1, dialling the link manager on $2.
start_device() {
    rm -rf "$work/device"
    make_demo_device "$work/device"
    [ -z "${3:-}" ] || echo "password = $3" >> "$work/device/pspc.ini"
    wine "$build/bin/pspc-device.exe" --device "$(winpath "$work/device")" --port "$1" --link-port "$2" \
        --life 300 > "$work/device.log" 2>&1 7>&- &
    pids+=($!)
}
# setup.exe's whole run through the wire, worked as a user would (the
# headless demo's runner, the install alone), from the component's folder;
# its status.
run_setup() {
    rm -rf "$work/tree" "$work/shots"
    make_demo_tree "$work/tree"
    wine "$build/bin/demo_runner.exe" "$(winpath "$work/tree")" - "$(winpath "$work/device")" \
        "$(winpath "$work/shots")" "$(winpath "$build/bin/wire/setup.exe")" > "$work/setup.log" 2>&1 7>&-
}
# The device (ours), unlocked, announcing itself on fd 3.
announce() {
    exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
    { bytes 00000000; bytes '4c000000 24000000 020b0000 a00f0000 00000000 00000000 00000000
        24000000 2e000000 40000000 50007300 50004300 00005000 61006c00 6d002000 50004300
        32000000 4d006f00 64006500 6c000000'; } >&3
    await "PsPC 'PsPC' \(Palm PC2, Windows CE 2\.11\) connected" && [ -f "$linkfile" ]
}
token() { sed -n 's/^token=\([0-9a-f]*\)\r*$/\1/p' "$linkfile" 2>/dev/null; }

# A relay client of this user, from the exchange's layout: up to TRIES tries
# a quarter of a second apart; prints the relay's answer, or "none". With
# ASKS, a session opened then makes that many requests (CeCloseHandle(0)),
# IDLE seconds apart, each answered within 10 s or the session is "lost".
cat > "$work/client.pl" <<'PERL'
use strict; use warnings; use IO::Socket::INET; use Digest::SHA qw(hmac_sha256);
my ($port, $token, $tries, $asks, $idle) = @ARGV;
$asks //= 0; $idle //= 0;
sub take { my ($s, $n) = @_; my $got = '';
    while (length($got) < $n) { my $r = sysread($s, my $piece, $n - length($got)); die "closed\n" unless $r; $got .= $piece }
    return $got }
for (1 .. $tries) {
    my $answer = eval {
        local $SIG{ALRM} = sub { die "no answer\n" };
        alarm 2;
        my $s = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $port, Timeout => 2) or die "no connection\n";
        my $mine = join '', map { chr(int(rand(256))) } 1 .. 32;
        syswrite($s, pack('VV', 36, 2) . $mine);
        my $length = unpack('V', take($s, 4));
        return 'refused ' . unpack('V', take($s, 4)) if $length == 4;
        die "a reply of $length\n" unless $length == 64;
        my $reply = take($s, 64);
        my $theirs = substr($reply, 0, 32);
        die "the relay did not prove the token\n" unless substr($reply, 32) eq hmac_sha256('R' . $mine . $theirs, $token);
        syswrite($s, pack('V', 32) . hmac_sha256('C' . $mine . $theirs, $token));
        my $status = unpack('V', take($s, 4));
        return $status if $status != 0;
        alarm 0;
        for my $ask (1 .. $asks) {
            select(undef, undef, undef, $idle) if $ask > 1;
            my $answered = eval {
                local $SIG{ALRM} = sub { die "no answer\n" };
                alarm 10;
                syswrite($s, pack('VVV', 8, 8, 0));
                my $length = unpack('V', take($s, 4));
                die "a reply of $length\n" unless $length >= 4 && $length <= 64;
                take($s, $length);
                alarm 0;
                1;
            };
            alarm 0;
            return 'lost' unless $answered;
        }
        return 0;
    };
    alarm 0;
    if (defined $answer && $answer eq 'lost') { print "lost\n"; exit 1 }
    if (defined $answer && $answer eq '0') { print "0\n"; exit 0 }
    select(undef, undef, undef, 0.25);
}
print "none\n";
exit 1;
PERL
# The device's RAPI port, played by this user: takes connections and holds
# them until $work/release appears (at most a minute).
cat > "$work/rapi.pl" <<'PERL'
use strict; use warnings; use IO::Socket::INET;
my ($report, $release) = @ARGV;
my $l = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => 0, Listen => 64) or die "listen: $!";
$l->blocking(0);
open(my $f, '>', "$report.new") or die; print $f $l->sockport, "\n"; close $f; rename "$report.new", $report;
my @held; my $end = time + 60;
while (time < $end && !-e $release) { while (my $c = $l->accept) { push @held, $c } select(undef, undef, undef, 0.05) }
PERL
# The other user's connections: COUNT kept open to PORT, each closed one
# opened again, for SECONDS or until RELEASE appears; each sends the bytes
# SEND (hex, none when absent) at once. How many are open, how many were
# opened and how many of them have had an answer goes to REPORT.
cat > "$work/hold.pl" <<'PERL'
use strict; use warnings; use IO::Socket::INET; use IO::Select;
my ($port, $count, $seconds, $report, $release, $send) = @ARGV;
my $bytes = defined $send ? pack('H*', $send) : '';
my @open; my %answered; my ($opened, $answers) = (0, 0); my $end = time + $seconds;
while (time < $end && !-e $release) {
    while (@open < $count) {
        my $s = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $port, Timeout => 1) or last;
        syswrite($s, $bytes) if length $bytes;
        push @open, $s; $opened++;
    }
    if (open(my $f, '>', "$report.new")) { print $f scalar(@open), " $opened $answers\n"; close $f; rename "$report.new", $report }
    for my $s (IO::Select->new(@open)->can_read(0.05)) {
        my $r = sysread($s, my $got, 4096);
        if ($r) { $answers++ unless $answered{$s}++; next }
        delete $answered{$s};
        close $s; @open = grep { $_ != $s } @open;
    }
}
PERL
# The other user's listener on a free port of 127.0.0.1, printed to REPORT,
# held until RELEASE appears (at most a minute).
cat > "$work/squat.pl" <<'PERL'
use strict; use warnings; use IO::Socket::INET;
my ($report, $release) = @ARGV;
my $l = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => 0, Listen => 5) or die "listen: $!";
open(my $f, '>', "$report.new") or die; print $f $l->sockport, "\n"; close $f; rename "$report.new", $report;
my $end = time + 60;
select(undef, undef, undef, 0.1) while time < $end && !-e $release;
PERL
# The other user playing a locked device on PORT: a 0, then a challenge.
# Prints "closed" when the link manager closes it within 10 s, else "kept".
cat > "$work/pose.pl" <<'PERL'
use strict; use warnings; use IO::Socket::INET;
my ($port) = @ARGV;
my $s = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $port, Timeout => 2) or do { print "no connection\n"; exit 0 };
syswrite($s, pack('VV', 0, 0x25A));
my $closed = eval { local $SIG{ALRM} = sub { die "kept\n" }; alarm 10; my $r = sysread($s, my $b, 64); alarm 0; !$r };
print $closed ? "closed\n" : "kept\n";
PERL
# The other user's flood for SECONDS or until RELEASE appears: 32 workers at
# once open the relay and prove a token of their own making, 8 dial the
# device's port from 127.0.0.2, where no device may dial from. What the relay
# refused and the dials made go to REPORT; how many connections each worker
# has opened so far, to REPORT.WORKER.opened. Each worker opens at most 25
# connections a second and 3000 in all, and closes each one only once the
# link manager has closed it (half a second at most): the side that closes
# first keeps the connection's ports for a minute (TIME_WAIT), and on the
# link manager's side that is its listening port, where on the worker's it
# would be a port of the machine's ephemeral range. Left to the workers, a
# flood held every port of that range for a minute, and the other programs
# on the machine (another suite's tests) could open no connection.
cat > "$work/flood.pl" <<'PERL'
use strict; use warnings; use IO::Socket::INET; use POSIX (); use Time::HiRes qw(alarm);
my ($relay, $device, $seconds, $report, $release) = @ARGV;
sub take { my ($s, $n) = @_; my $got = '';
    while (length($got) < $n) { my $r = sysread($s, my $piece, $n - length($got)); return undef unless $r; $got .= $piece }
    return $got }
my @workers;
my $workers = 40;
for my $worker (1 .. $workers) {
    my $pid = fork(); die "fork: $!" unless defined $pid;
    if ($pid) { push @workers, $pid; next }
    my ($refused, $dialled, $opened) = (0, 0, 0);
    my $began = Time::HiRes::time();
    my $end = time + $seconds;
    while (time < $end && !-e $release && $opened < 3000) {
        my $due = $began + $opened / 25;
        Time::HiRes::sleep($due - Time::HiRes::time()) if $due > Time::HiRes::time();
        if (++$opened % 20 == 0 && open(my $f, '>', "$report.$worker.opened.new")) {
            print $f "$opened\n"; close $f; rename "$report.$worker.opened.new", "$report.$worker.opened";
        }
        if ($worker <= 32) {
            my $s = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $relay, Timeout => 1) or next;
            # Its hello and its proof at once: it needs nothing of the
            # relay's to be refused, and waits half a second at most.
            eval {
                local $SIG{ALRM} = sub { die "no answer\n" };
                alarm 0.5;
                syswrite($s, pack('VV', 36, 2) . join('', map { chr(int(rand(256))) } 1 .. 32) .
                             pack('V', 32) . join('', map { chr(int(rand(256))) } 1 .. 32));
                my $length = take($s, 4);
                if (defined $length && unpack('V', $length) == 64 && defined take($s, 64)) {
                    my $answer = take($s, 4);
                    $refused++ if defined $answer && unpack('V', $answer) == 1;
                }
                1 while sysread($s, my $rest, 64);   # until the relay closes
                alarm 0;
            };
            close $s;
        } else {
            my $s = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $device, LocalAddr => '127.0.0.2',
                                          Timeout => 1) or next;
            $dialled++;
            eval {   # until the link manager closes it
                local $SIG{ALRM} = sub { die "kept\n" };
                alarm 0.5;
                1 while sysread($s, my $rest, 64);
                alarm 0;
            };
            close $s;
        }
    }
    open(my $f, '>', "$report.$worker") or POSIX::_exit(1);
    print $f "$refused $dialled\n";
    close $f;
    POSIX::_exit(0);
}
waitpid($_, 0) for @workers;
my ($refused, $dialled) = (0, 0);
for my $worker (1 .. $workers) {
    open(my $f, '<', "$report.$worker") or next;
    my ($r, $d) = split ' ', scalar <$f>;
    $refused += $r; $dialled += $d;
}
open(my $f, '>', "$report.new") or die; print $f "$refused $dialled\n"; close $f; rename "$report.new", $report;
PERL
# The other user's listener on PORT: counts the connections it is given, to
# REPORT, until RELEASE appears (at most a minute).
cat > "$work/count.pl" <<'PERL'
use strict; use warnings; use IO::Socket::INET;
my ($port, $report, $release) = @ARGV;
my $l = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => $port, Listen => 5, ReuseAddr => 1) or die "listen: $!";
$l->blocking(0);
my $reached = 0; my $end = time + 60;
open(my $f, '>', "$report.new") or die; print $f "$reached\n"; close $f; rename "$report.new", $report;
while (time < $end && !-e $release) {
    while (my $c = $l->accept) { $reached++; close $c }
    open(my $f, '>', "$report.new") or die; print $f "$reached\n"; close $f; rename "$report.new", $report;
    select(undef, undef, undef, 0.05);
}
PERL
chmod 644 "$work"/*.pl

case "$case" in
files)
    # Started straight with wine from a shell with umask 022, it cannot make
    # its file private: it says so, and how to fix it, and does not start.
    (umask 022; exec wine "$build/bin/pspc-link.exe" --listen 127.0.0.1 --port 0 < /dev/null > "$work/bare.log" 2>&1) &
    bare=$!
    pids+=("$bare")
    ends_within "$bare" 600 || fail "pspc-link.exe started without the launcher did not end"
    [ "${ended:-0}" = 1 ] || fail "pspc-link.exe without the launcher ended with $ended, not 1"
    grep -q 'readable by other users' "$work/bare.log" && grep -q 'launcher' "$work/bare.log" ||
        fail "without the launcher it did not say why it refused and how to fix it: $(tr -d '\r' < "$work/bare.log")"
    # The same from the launcher under a Wine server with the umask 022 that
    # runs on (wineserver -p, once the one the bare start left has ended; a
    # program run in it first, so that it is up). One that is only ending is
    # waited for (LinkLauncher.wine).
    wineserver -w
    (umask 022; wineserver -p; exec wine cmd.exe /c exit) > /dev/null 2>&1
    if start_link; then fail "the launcher started the link manager under a Wine server with umask 022"; fi
    ends_within "$link" 300
    grep -q 'wineserver -k' "$work/link.log" || fail "it did not say to end the running Wine server"
    wineserver -k; wineserver -w
    # Started with its launcher, with a device connected.
    start_link --device 127.0.0.1 --unsafe-local-device || { fail "the launcher did not start the link manager"; finish; }
    announce || { fail "the device did not connect"; finish; }
    [ "$(stat -c %a "$linkfile")" = 600 ] || fail "the relay file's mode is $(stat -c %a "$linkfile"), not 600"
    secret=$(token)
    [ ${#secret} = 32 ] || fail "no token in the relay file"
    as_other cat "$linkfile" > "$work/other/read" 2>/dev/null && fail "the other user read the relay file"
    as_other grep -rqs -- "$secret" "$profile" "$WINEPREFIX/drive_c/users" && fail "the other user found the token"
    end_link
    ;;
stale)
    for way in TERM HUP terminal; do
        rm -f "$work/link.log"
        if [ "$way" = terminal ]; then
            # Its terminal window closed: the pseudo-terminal's master goes.
            mkfifo "$work/keys-$way"
            script -qfec "umask 022; exec '$build/bin/pspc-link' --listen 127.0.0.1 --port 0 --ping-interval 60000 --device 127.0.0.1 --unsafe-local-device" \
                "$work/link.log" < "$work/keys-$way" > /dev/null &
            link=$!
            pids+=("$link")
            exec 6>"$work/keys-$way"
            await 'Listening for a PsPC on 127\.0\.0\.1:[0-9]+([^0-9]|$)' || { fail "$way: the link manager did not start"; continue; }
            port=$(grep -aoE 'Listening for a PsPC on 127\.0\.0\.1:[0-9]+([^0-9]|$)' "$work/link.log" | head -1 | sed 's/.*://; s/[^0-9].*//')
        else
            start_link --device 127.0.0.1 --unsafe-local-device || { fail "$way: the link manager did not start"; continue; }
        fi
        announce || { fail "$way: the device did not connect"; continue; }
        old=$(sed -n 's/^port=\([0-9]*\)\r*$/\1/p' "$linkfile")
        if [ "$way" = terminal ]; then
            kill -KILL "$link"
            exec 6>&-
        else
            kill "-$way" "$link"
        fi
        ends_within "$link" 300 || fail "$way: the link manager did not end"
        exec 3>&- 7>&-
        gone_within "$linkfile" 100 || fail "$way: the relay file stayed behind, naming port $old"
        # Its port is free now; the other user takes it, and nothing of ours comes to it.
        as_other perl "$work/squat.pl" "$work/other/squat" "$work/release" &
        pids+=($!)
        await '[0-9]' 50 "$work/other/squat"
        touch "$work/release"
        wait "${pids[-1]}" 2>/dev/null
        rm -f "$work/release" "$work/other/squat"
        wineserver -k; wineserver -w
    done
    ;;
second)
    perl "$work/rapi.pl" "$work/rapi" "$work/release" &
    pids+=($!)
    await '[0-9]' 100 "$work/rapi" || { fail "no RAPI port to play"; finish; }
    rapi=$(cat "$work/rapi")
    start_link --device 127.0.0.1 --unsafe-local-device --rapi-port "$rapi" || { fail "the first did not start"; finish; }
    announce || { fail "the device did not connect"; finish; }
    first=$link firstPort=$port before=$(cat "$linkfile")
    cp "$work/link.log" "$work/first.log"
    for again in "--port $firstPort" "--port 0 --relay-port 0"; do
        # shellcheck disable=SC2086
        (umask 022; exec "$build/bin/pspc-link" --listen 127.0.0.1 $again --device 127.0.0.1 --unsafe-local-device \
            < /dev/null > "$work/second.log" 2>&1) &
        second=$!
        pids+=("$second")
        ends_within "$second" 600 || fail "a second start ($again) did not end"
        grep -q 'another pspc-link is running' "$work/second.log" ||
            fail "a second start ($again) did not say another one runs: $(tr -d '\r' < "$work/second.log")"
        [ "$(cat "$linkfile" 2>/dev/null)" = "$before" ] || fail "a second start ($again) changed or removed the relay file"
    done
    kill -0 "$first" 2>/dev/null || fail "the first link manager ended"
    [ "$(perl "$work/client.pl" "$relay" "$(token)" 10)" = 0 ] || fail "the first one's relay no longer opens a session"
    touch "$work/release"
    end_link
    ;;
device)
    for device in "--device 127.0.0.1" "--device any" "--device 127.9.9.9"; do
        # shellcheck disable=SC2086
        if start_link $device; then fail "it listened with $device and no --unsafe-local-device"; fi
        ends_within "$link" 300 || { fail "with $device it did not end"; kill "$link"; }
        [ "${ended:-0}" = 2 ] || fail "with $device it ended with ${ended:-?}, not 2"
        grep -q -- '--unsafe-local-device' "$work/link.log" || fail "with $device it did not name the option"
        wineserver -k; wineserver -w
    done
    # With the default device address, the other user dialling from here is
    # refused before anything is asked.
    start_link || { fail "it did not start with the default device address"; finish; }
    [ "$(as_other perl "$work/pose.pl" "$port")" = closed ] || fail "the other user's connection was kept"
    grep -q 'Password:' "$work/link.log" && fail "the other user posing as the device was asked the password"
    await 'A connection from 127\.0\.0\.1 was refused' 50 || fail "the refusal was not said"
    end_link
    ;;
slots)
    rapi=$ports
    start_link --device 127.0.0.1 --unsafe-local-device --rapi-port "$rapi" --port $((rapi + 1)) ||
        { fail "the link manager did not start"; finish; }
    start_device "$rapi" $((rapi + 1))
    await "PsPC 'PsPC' \(Palm PC2, Windows CE 2\.11\) connected" || { fail "the device did not connect"; finish; }
    # Five sessions, each with a request answered; how long they took, in ms.
    sessions() {
        local start served=0
        start=$(date +%s%N)
        for session in 1 2 3 4 5; do
            [ "$(perl "$work/client.pl" "$relay" "$(token)" 20 1)" = 0 ] && served=$((served + 1))
        done
        took=$((($(date +%s%N) - start) / 1000000))
        [ "$served" = 5 ]
    }
    sessions || fail "of 5 sessions, some did not get through with nobody else on the relay"
    alone=$took
    # The other user holds every place among the handshakes with 100
    # connections, each closed one opened again: first saying nothing, then
    # a hello and half a proof.
    half='24000000 02000000'$(printf '5a%.0s' $(seq 32))'20000000'$(printf 'a5%.0s' $(seq 16))
    for way in silent half; do
        rm -f "$work/release" "$work/other/holding"
        send=; [ "$way" = half ] && send=$(echo "$half" | tr -d ' ')
        as_other perl "$work/hold.pl" "$relay" 100 120 "$work/other/holding" "$work/release" $send 7>&- &
        pids+=($!)
        await '^(1[0-9]|[2-9])[0-9]* ' 100 "$work/other/holding" || fail "$way: the other user never held its connections"
        sessions || fail "$way: of 5 sessions, some did not get through while the other user held $(cat "$work/other/holding") connections (open, opened, answered)"
        read -r _ _ answered < "$work/other/holding"
        [ "$way" = silent ] || [ "${answered:-0}" -gt 32 ] ||
            fail "half: the relay never answered the other user's hellos, so no half proof was held: $answered"
        echo "$way: 5 sessions took $took ms, $alone ms with nobody else on the relay"
        run_setup || fail "$way: setup.exe's run failed while the other user held the relay's handshakes: $(cat "$work/setup.log")"
        touch "$work/release"
        wait "${pids[-1]}" 2>/dev/null
    done
    end_link
    ;;
crowd)
    rapi=$ports
    start_link --device 127.0.0.1 --unsafe-local-device --rapi-port "$rapi" --port $((rapi + 1)) ||
        { fail "the link manager did not start"; finish; }
    start_device "$rapi" $((rapi + 1))
    await "PsPC 'PsPC' \(Palm PC2, Windows CE 2\.11\) connected" || { fail "the device did not connect"; finish; }
    # More connections than a user's usual limit on open files, raised as
    # any user may raise it; each a hello with a challenge of zeros.
    crowd=${CROWD:-3000}
    hello=2400000002000000$(printf '00%.0s' $(seq 32))
    as_other sh -c 'ulimit -n $(($1 + 64)) && shift && exec perl "$@"' - "$crowd" "$work/hold.pl" "$relay" "$crowd" 120 \
        "$work/other/holding" "$work/release" "$hello" 7>&- &
    pids+=($!)
    # Held once every connection is open and more have been opened than
    # there are: they come and go.
    held=
    for _ in $(seq 600); do
        [ -f "$work/other/holding" ] && read -r open opened _ < "$work/other/holding"
        [ "${open:-0}" = "$crowd" ] && [ "${opened:-0}" -gt "$crowd" ] && held=1 && break
        sleep 0.1
    done
    [ -n "$held" ] || fail "the other user never held its crowd: $(cat "$work/other/holding" 2>/dev/null) (open, opened, answered)"
    # Each session on its first try: the relay's answer within 2 s, then a
    # request answered.
    served=0 start=$(date +%s%N)
    for session in 1 2 3 4 5; do
        [ "$(perl "$work/client.pl" "$relay" "$(token)" 1 1)" = 0 ] && served=$((served + 1))
    done
    took=$((($(date +%s%N) - start) / 1000000))
    [ "$served" = 5 ] ||
        fail "of 5 sessions, $served got through at their first try while the other user held $(cat "$work/other/holding") connections (open, opened, answered)"
    echo "5 sessions took $took ms beside a crowd of $crowd: $(cat "$work/other/holding") (open, opened, answered)"
    run_setup || fail "setup.exe's run failed beside the other user's crowd: $(cat "$work/setup.log")"
    touch "$work/release"
    end_link
    ;;
port)
    as_other perl "$work/squat.pl" "$work/other/squat" "$work/release" &
    pids+=($!)
    await '[0-9]' 100 "$work/other/squat" || { fail "the other user could not listen"; finish; }
    taken=$(cat "$work/other/squat")
    mkfifo "$work/input"
    exec 7<>"$work/input"
    (umask 022; exec "$build/bin/pspc-link" --listen 127.0.0.1 --port "$taken" --ping-interval 60000 \
        --device 127.0.0.1 --unsafe-local-device <"$work/input" >"$work/link.log" 2>&1 7>&-) &
    link=$!
    pids+=("$link")
    await "Port $taken on 127\.0\.0\.1 is held by another program" || fail "the taken port was not said"
    kill -0 "$link" 2>/dev/null || fail "the link manager ended instead of waiting for the port"
    grep -q 'Listening for a PsPC' "$work/link.log" && fail "it said it listens while the port was taken"
    touch "$work/release"
    await "Listening for a PsPC on 127\.0\.0\.1:$taken([^0-9]|$)" || fail "it did not take the port once free"
    port=$taken
    announce || fail "the device did not connect once the port was free"
    end_link
    ;;
linkfile)
    # Some users open their profile to everyone, to share a prefix.
    chmod 777 "$profile"
    if start_link --device 127.0.0.1 --unsafe-local-device; then fail "the link manager started in a folder others may write"; fi
    ends_within "$link" 300 || { fail "in a folder others may write it did not end"; kill "$link"; }
    [ "${ended:-0}" = 1 ] || fail "in a folder others may write it ended with ${ended:-?}, not 1"
    grep -q "may write the folder .*chmod go-w '.*/users/$(id -un)'" "$work/link.log" ||
        fail "it did not say that others may write its folder, and how to fix it"
    # The other user puts a link file of their own there, naming their port
    # and a token they chose, and listens on that port.
    port=$((ports + 1))
    as_other perl "$work/count.pl" "$port" "$work/other/reached" "$work/release" &
    pids+=($!)
    await '^0$' 100 "$work/other/reached" || { fail "the other user could not listen"; finish; }
    as_other sh -c "printf 'port=$port\r\ntoken=00112233445566778899aabbccddeeff\r\ndevice=PsPC\r\n' > '$linkfile'; chmod 644 '$linkfile'" ||
        { fail "the other user could not write a link file"; finish; }
    make_demo_tree "$work/tree"
    # This user's setup.exe, in the folder open to everyone, then again once
    # the folder is closed to them as the link manager said, with the other
    # user's file still in it.
    for folder in 777 755; do
        chmod "$folder" "$profile"
        (cd "$work/tree" && exec wine "$build/bin/wire/setup.exe" > "$work/setup.log" 2>&1) &
        setup=$!
        pids+=("$setup")
        if [ "$folder" = 777 ]; then said='other users of this computer may write the folder'
        else said='the link file .* belongs to another user of this computer'; fi
        await "rapi.dll: $said.*nothing was sent to it" 300 "$work/setup.log" ||
            fail "with the folder $folder, setup.exe's provider did not say why it did not use the file: $(cat "$work/setup.log")"
        kill "$setup" 2>/dev/null
        wait "$setup" 2>/dev/null
        [ "$(cat "$work/other/reached")" = 0 ] || fail "with the folder $folder, the other user's port was reached"
    done
    ;;
rapiport)
    # A locked device: its RAPI port takes a session only with the password,
    # which the other user never has.
    rapi=$ports
    start_link --device 127.0.0.1 --unsafe-local-device --rapi-port "$rapi" --port $((rapi + 1)) ||
        { fail "the link manager did not start"; finish; }
    start_device "$rapi" $((rapi + 1)) Secret5
    await 'Password: ' || { fail "the device was not asked for its password"; finish; }
    echo Secret5 >&7
    await "PsPC 'PsPC' \(Palm PC2, Windows CE 2\.11\) connected" || { fail "the device did not connect"; finish; }
    # The other user sits on the device's port with more connections than it
    # serves at once, each closed one opened again.
    as_other perl "$work/hold.pl" "$rapi" 40 120 "$work/other/holding" "$work/release" 7>&- &
    pids+=($!)
    await '^(1[6-9]|[2-9][0-9])' 100 "$work/other/holding" || fail "the other user never held the device's port"
    served=0
    for session in 1 2 3 4 5; do
        [ "$(perl "$work/client.pl" "$relay" "$(token)" 20)" = 0 ] && served=$((served + 1))
    done
    [ "$served" = 5 ] || fail "of 5 sessions, $served got through while the other user sat on the device's port"
    # A session that gave the password keeps its place through a pause longer
    # than any idle connection's moment while the other user's come and go.
    kept=$(perl "$work/client.pl" "$relay" "$(token)" 20 2 3)
    [ "$kept" = 0 ] || fail "a session idle for 3 s after the password was not answered again: $kept"
    run_setup || fail "setup.exe's run failed while the other user sat on the device's port: $(cat "$work/setup.log")"
    grep -q 'would not take a session' "$work/link.log" && fail "the link manager said the port would not take a session"
    touch "$work/release"
    end_link
    ;;
rapiasked)
    # An unlocked device, open to every local user: each connection of the
    # other user makes one request (CeCloseHandle(0)), reads its answer, and
    # then sits on the port; each closed one is opened again.
    rapi=$ports
    start_link --device 127.0.0.1 --unsafe-local-device --rapi-port "$rapi" --port $((rapi + 1)) ||
        { fail "the link manager did not start"; finish; }
    start_device "$rapi" $((rapi + 1))
    await "PsPC 'PsPC' \(Palm PC2, Windows CE 2\.11\) connected" || { fail "the device did not connect"; finish; }
    as_other perl "$work/hold.pl" "$rapi" 24 120 "$work/other/holding" "$work/release" 080000000800000000000000 7>&- &
    pids+=($!)
    await '^(1[6-9]|2[0-9]) [0-9]+ (1[6-9]|[2-9][0-9]|[0-9]{3,})' 100 "$work/other/holding" ||
        fail "the other user's requests never held the device's port: $(cat "$work/other/holding" 2>/dev/null)"
    served=0
    for session in 1 2 3 4 5; do
        [ "$(perl "$work/client.pl" "$relay" "$(token)" 20 1)" = 0 ] && served=$((served + 1))
    done
    [ "$served" = 5 ] ||
        fail "of 5 sessions, $served had their request answered while the other user held the device's port with theirs"
    run_setup || fail "setup.exe's run failed while the other user held the device's port: $(cat "$work/setup.log")"
    read -r _ opened answered < "$work/other/holding"
    [ "${answered:-0}" -gt 24 ] ||
        fail "the other user's connections were not answered and opened again meanwhile: $opened opened, $answered answered"
    touch "$work/release"
    end_link
    ;;
rapicrowd|rapicrowdlocked)
    rapi=$ports
    start_link --device 127.0.0.1 --unsafe-local-device --rapi-port "$rapi" --port $((rapi + 1)) ||
        { fail "the link manager did not start"; finish; }
    if [ "$case" = rapicrowdlocked ]; then
        start_device "$rapi" $((rapi + 1)) Secret5
        await 'Password: ' || { fail "the device was not asked for its password"; finish; }
        echo Secret5 >&7
    else
        start_device "$rapi" $((rapi + 1))
    fi
    await "PsPC 'PsPC' \(Palm PC2, Windows CE 2\.11\) connected" || { fail "the device did not connect"; finish; }
    # More connections than a user's usual limit on open files, raised as
    # any user may raise it; none of them says anything.
    crowd=${CROWD:-3000}
    as_other sh -c 'ulimit -n $(($1 + 64)) && shift && exec perl "$@"' - "$crowd" "$work/hold.pl" "$rapi" "$crowd" 120 \
        "$work/other/holding" "$work/release" 7>&- &
    pids+=($!)
    held=
    for _ in $(seq 600); do
        [ -f "$work/other/holding" ] && read -r open opened _ < "$work/other/holding"
        [ "${open:-0}" = "$crowd" ] && held=1 && break
        sleep 0.1
    done
    [ -n "$held" ] || fail "the other user never held its crowd: $(cat "$work/other/holding" 2>/dev/null) (open, opened, answered)"
    # Each session on its first try: the relay's answer within 2 s, then a
    # request answered.
    served=0 start=$(date +%s%N)
    for session in 1 2 3 4 5; do
        [ "$(perl "$work/client.pl" "$relay" "$(token)" 1 1)" = 0 ] && served=$((served + 1))
    done
    took=$((($(date +%s%N) - start) / 1000000))
    [ "$served" = 5 ] ||
        fail "of 5 sessions, $served got through at their first try while the other user held $(cat "$work/other/holding") connections on the device's port (open, opened, answered)"
    echo "5 sessions took $took ms beside a crowd of $crowd on the device's port: $(cat "$work/other/holding") (open, opened, answered)"
    run_setup || fail "setup.exe's run failed beside the other user's crowd on the device's port: $(cat "$work/setup.log")"
    grep -q 'would not take a session' "$work/link.log" && fail "the link manager said the port would not take a session"
    touch "$work/release"
    end_link
    ;;
flood|stalled)
    rapi=$ports
    start_link_in_terminal "$rapi" $((rapi + 1)) $((rapi + 2))
    start_device "$rapi" $((rapi + 1))
    await "PsPC 'PsPC' \(Palm PC2, Windows CE 2\.11\) connected" || { fail "the device did not connect"; finish; }
    # This user's terminal stops reading: nobody reads its pseudo-terminal.
    [ "$case" = stalled ] && kill -STOP "$link"
    started=$(date +%s)
    as_other perl "$work/flood.pl" "$relay" $((rapi + 1)) 120 "$work/other/flooded" "$work/release" 7>&- &
    flood=$!
    pids+=("$flood")
    # The run starts once the flood is well under way.
    for _ in $(seq 600); do
        [ "$(cat "$work/other/flooded".*.opened 2>/dev/null | awk '{ n += $1 } END { print n + 0 }')" -ge 1000 ] && break
        sleep 0.1
    done
    run_setup || fail "setup.exe's run through the relay failed during the flood: $(cat "$work/setup.log")"
    touch "$work/release"
    wait "$flood"
    [ "$case" = stalled ] && kill -CONT "$link"
    read -r refused dialled < "$work/other/flooded"
    [ "${refused:-0}" -ge 1000 ] && [ "${dialled:-0}" -ge 1000 ] ||
        fail "the flood was too small to show anything: $refused refusals, $dialled dials"
    # Whatever the flood left to say is said within its 10 s.
    await 'more clients that did not prove the token were refused in the last 10 s' 300 ||
        fail "the relay's refusals were not summed up"
    await 'more connections from addresses a PsPC may not dial in from were refused in the last 10 s \(the last from 127\.0\.0\.2\)' 300 ||
        fail "the device port's refusals were not summed up"
    seconds=$(($(date +%s) - started + 1))
    for kind in 'Relay: a client that did not prove the token was refused\.|more clients that did not prove the token' \
                'A connection from 127\.0\.0\.2 was refused|more connections from addresses a PsPC may not dial in from'; do
        lines=$(grep -acE "$kind" "$work/link.log")
        [ "$lines" -le $((seconds / 10 + 2)) ] || fail "$lines lines of one kind in $seconds s: $kind"
    done
    printf '\x03' >&7   # Ctrl+C
    await 'pspc-link ended\.' || fail "Ctrl+C did not end the link manager"
    ends_within "$link" 300 || fail "the link manager did not end"
    ;;
*)
    echo "FAIL: no case $case"
    exit 2
    ;;
esac
finish
