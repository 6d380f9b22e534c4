#!/usr/bin/env bash
# The release archives from the binaries the tests ran (packed without a
# build), each unpacking into a folder of its own named as the archive is,
# with a README.txt for its user: the release one holds exactly setup.exe and
# README.txt, setup.exe is the tested one and imports no run-time DLL; the
# Linux one holds setup.exe, the wire provider (not the emulator) and the link
# manager with its launcher and their READMEs, the protocols' bytes among
# them; the emulator is only in the testers' archive. Each archive's own
# checksum file verifies it alone, SHA256SUMS verifies all three, and two
# builds of the same sources in other folders give the same bytes.
# Usage: package_test.sh OBJDUMP
set -u
objdump=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$root/build/bin"
out="$root/build/tmp/package-test"
rm -rf "$out"
mkdir -p "$out"
. "$root/tests/support/checks.sh"

if ! "$root/scripts/package" --no-build --output "$out/dist" > "$out/package.log" 2>&1; then
    fail "scripts/package failed"
    cat "$out/package.log"
    finish
fi
release=$(ls "$out"/dist/vardex-setup-*.zip 2>/dev/null | grep -v -- '-emulator\.zip$' | grep -v -- '-linux\.zip$')
testers=$(ls "$out"/dist/vardex-setup-*-emulator.zip 2>/dev/null)
linux=$(ls "$out"/dist/vardex-setup-*-linux.zip 2>/dev/null)
[ -n "$release" ] && [ "$(echo "$release" | wc -l)" = 1 ] || { fail "not one release archive: $release"; finish; }
[ -n "$testers" ] || { fail "no testers' archive"; finish; }
[ -n "$linux" ] && [ "$(echo "$linux" | wc -l)" = 1 ] || { fail "not one Linux archive: $linux"; finish; }

# Every entry lies in the archive's own folder: FOLDER/NAME.
entries() {
    local folder
    folder=$(basename "$1" .zip)
    unzip -Z1 "$1" | sed "s|^$folder/||" | sort | tr '\n' ' '
}
[ "$(entries "$release")" = "README.txt setup.exe " ] ||
    fail "the release archive's folder holds $(entries "$release"), expected README.txt and setup.exe"
[ "$(entries "$testers")" = "README-emulator.md README.txt pspc-device.exe rapi.dll " ] ||
    fail "the testers' archive's folder holds $(entries "$testers"), expected README-emulator.md, README.txt," \
        "pspc-device.exe and rapi.dll"
[ "$(entries "$linux")" = "README-protocol.md README-pspc-link.md README-rapi.md README.txt pspc-link pspc-link-usage.txt pspc-link.exe rapi.dll setup.exe " ] ||
    fail "the Linux archive's folder holds $(entries "$linux"), expected README-protocol.md, README-pspc-link.md," \
        "README-rapi.md, README.txt, pspc-link, pspc-link-usage.txt, pspc-link.exe, rapi.dll and setup.exe"

# Unpacked as a user unpacks them, each into the folder it brings.
for kind in release testers linux; do
    mkdir "$out/$kind-unpacked"
    archive=${!kind}
    (cd "$out/$kind-unpacked" && unzip -q "$archive")
    [ "$(ls "$out/$kind-unpacked")" = "$(basename "$archive" .zip)" ] ||
        fail "$(basename "$archive") does not unpack into a folder of its own: $(ls "$out/$kind-unpacked" | tr '\n' ' ')"
    ln -s "$out/$kind-unpacked/$(basename "$archive" .zip)" "$out/$kind"
done
cmp -s "$out/release/setup.exe" "$bin/setup.exe" || fail "the archive's setup.exe is not build/bin/setup.exe"
cmp -s "$out/testers/rapi.dll" "$bin/rapi.dll" || fail "the testers' rapi.dll is not build/bin/rapi.dll"
cmp -s "$out/testers/pspc-device.exe" "$bin/pspc-device.exe" ||
    fail "the testers' pspc-device.exe is not build/bin/pspc-device.exe"
# The Linux archive's provider is the wire one, never the emulator.
cmp -s "$out/linux/rapi.dll" "$bin/wire/rapi.dll" || fail "the Linux archive's rapi.dll is not build/bin/wire/rapi.dll"
cmp -s "$out/linux/rapi.dll" "$bin/rapi.dll" && fail "the Linux archive holds the emulator as its rapi.dll"
cmp -s "$out/linux/setup.exe" "$bin/setup.exe" || fail "the Linux archive's setup.exe is not build/bin/setup.exe"
cmp -s "$out/linux/pspc-link.exe" "$bin/pspc-link.exe" ||
    fail "the Linux archive's pspc-link.exe is not build/bin/pspc-link.exe"
# The launcher the README starts the link manager with, as it is in the
# sources, and runnable as unpacked.
cmp -s "$out/linux/pspc-link" "$root/link/pspc-link" || fail "the Linux archive's pspc-link is not link/pspc-link"
[ -x "$out/linux/pspc-link" ] || fail "the Linux archive's pspc-link is not executable"
cmp -s "$out/linux/pspc-link-usage.txt" "$root/link/usage.txt" ||
    fail "the Linux archive's pspc-link-usage.txt is not link/usage.txt"
cmp -s "$out/linux/README-pspc-link.md" "$root/link/README.md" || fail "the Linux archive's README-pspc-link.md is not link/README.md"
cmp -s "$out/linux/README-rapi.md" "$root/wire/README.md" || fail "the Linux archive's README-rapi.md is not wire/README.md"
cmp -s "$out/linux/README-protocol.md" "$root/protocol/README.md" ||
    fail "the Linux archive's README-protocol.md is not protocol/README.md"
cmp -s "$out/testers/README-emulator.md" "$root/emulator/README.md" ||
    fail "the testers' README-emulator.md is not emulator/README.md"
# The READMEs for each archive's user, their version filled in.
version=$(cmake -P "$root/cmake/version.cmake")
for pair in linux:linux-readme.txt testers:testers-readme.txt; do
    sed "s/@VERSION@/$version/g" "$root/docs/${pair#*:}" | cmp -s - "$out/${pair%%:*}/README.txt" ||
        fail "the ${pair%%:*} archive's README.txt is not docs/${pair#*:} with its version"
    grep -q @VERSION@ "$out/${pair%%:*}/README.txt" && fail "the ${pair%%:*} archive's README.txt names no version"
done
# What a Wine prefix has: no C++ or GCC run-time DLL; sockets from Winsock,
# the relay's proofs and random bytes from BCrypt.
for binary in rapi.dll pspc-link.exe; do
    for dll in $("$objdump" -p "$out/linux/$binary" | sed -n 's/^[[:space:]]*DLL Name: *//p' | tr -d '\r'); do
        [ "${dll^^}" = WS2_32.DLL ] || [ "${dll^^}" = BCRYPT.DLL ] ||
            grep -qixF "$dll" "$root/cmake/allowed-imports.txt" || fail "the Linux archive's $binary imports $dll"
    done
done

# Every binary handed out is stripped: no debug sections, no symbol table.
for binary in release/setup.exe testers/rapi.dll testers/pspc-device.exe linux/setup.exe linux/rapi.dll \
        linux/pspc-link.exe; do
    "$objdump" -h "$out/$binary" | grep -q ' \.debug' && fail "$binary carries debug sections"
    "$objdump" -f "$out/$binary" | grep -qE 'HAS_SYMS|HAS_DEBUG' && fail "$binary carries a symbol table"
done
# And it carries no code it never runs: each side of RAPI is linked only
# where it runs (the desktop's into the wire provider, the device's into
# pspc-device.exe), the relay's crypto not into setup.exe; and of the files
# linked, the linker dropped every function the binary never calls. Its map
# (build/maps) lists a function dropped and not kept in another copy.
maps="$root/build/maps"
dropped() { sed -n '/^Discarded input sections/,/^Memory Configuration/p' "$maps/$1.map"; }
kept() { sed -n '/^Linker script and memory map/,$p' "$maps/$1.map"; }
# The code sections of our own files, one name a line.
ownCode() { awk '/^ \.text\$/ { name = $1; if ($0 ~ /\.cpp\.obj\)/) print name; next }
                 name != "" && /\.cpp\.obj\)/ { print name } { name = "" }' | sort -u; }
collected() { comm -23 <(dropped "$1" | ownCode) <(kept "$1" | sed -n 's/^ \(\.text\$[^ ]*\).*/\1/p' | sort -u); }
linked() { kept "$1" | grep -qF "($2.cpp.obj)"; }
for map in setup rapi wirerapi pspc-device pspc-link; do
    [ -f "$maps/$map.map" ] || { fail "no linker map $map.map in build/maps"; continue; }
    [ -n "$(collected "$map")" ] || fail "$map: the linker dropped none of the functions it never calls"
done
for pair in setup:rapi_desktop rapi:rapi_desktop pspc-device:rapi_desktop pspc-link:rapi_desktop \
        setup:rapi_device rapi:rapi_device wirerapi:rapi_device pspc-link:rapi_device \
        setup:system_hmac setup:system_random; do
    linked "${pair%%:*}" "${pair#*:}" && fail "${pair%%:*} links ${pair#*:}.cpp"
done
linked wirerapi rapi_desktop || fail "the wire provider does not link rapi_desktop.cpp"
linked pspc-device rapi_device || fail "pspc-device.exe does not link rapi_device.cpp"
# A function each never calls, of a file it links: the provider never
# listens, the link manager never reads the relay's proof (the provider
# does), the device never reads its own information packet, and rapi.dll
# serves none of the folder calls only the wire carries.
for pair in wirerapi:ListenOn pspc-link:DecodeRelayProof pspc-device:DecodeInfoPacket rapi:CreateDeviceFolder; do
    collected "${pair%%:*}" | grep -q "${pair#*:}" || fail "${pair%%:*} keeps ${pair#*:}, which it never calls"
done

# Only what every Windows has: no C++ or GCC run-time DLL, and no RAPI provider.
imports=$("$objdump" -p "$out/release/setup.exe" | sed -n 's/^[[:space:]]*DLL Name: *//p' | tr -d '\r')
[ -n "$imports" ] || fail "objdump lists no imports of setup.exe"
for dll in $imports; do
    grep -qixF "$dll" "$root/cmake/allowed-imports.txt" || fail "the released setup.exe imports $dll"
done

readme="$out/release/README.txt"
lines=$(tr -cd '\n' < "$readme" | wc -c)
crlf=$(grep -c $'\r$' "$readme")
[ "$lines" -gt 0 ] && [ "$crlf" = "$lines" ] && [ "$(tail -c 2 "$readme" | od -An -c | tr -d ' ')" = '\r\n' ] ||
    fail "README.txt has $crlf CRLF line ends in $lines lines"
for fact in 'English\Serial' 'ActiveSync' 'Windows Mobile Device Center' 'rapi.dll' 'Cannot connect to PsPC.' \
        'setup.exe /restore' 'comes from Vardex' 'start /wait setup.exe'; do
    grep -qF "$fact" "$readme" || fail "README.txt does not mention $fact"
done
# Every exit code setup.exe ends with is in both users' READMEs; the Linux one
# gives the low byte a shell sees, too.
codes=$(sed -n 's/^ *kExit[A-Za-z]* = \([0-9]*\),.*/\1/p' "$root/ui/window.h")
[ "$(echo "$codes" | wc -w)" -ge 5 ] || fail "no exit codes read from ui/window.h: $codes"
for code in $codes; do
    grep -qE "^ +$code  " "$readme" || fail "README.txt's list of exit codes lacks $code"
    grep -qE "^ +$((code % 256)) +$code " "$out/linux/README.txt" ||
        fail "the Linux README.txt's list of exit codes lacks $code (a shell's $((code % 256)))"
done
for fact in 'ppp' 'wine32:i386' 'marlett.ttf' './pspc-link' 'Password: ' 'English/' 'wine setup.exe' \
        "sha256sum -c vardex-setup-$version-linux.zip.sha256"; do
    grep -qF -- "$fact" "$out/linux/README.txt" || fail "the Linux README.txt does not mention $fact"
done

sums="$out/dist/SHA256SUMS"
[ "$(awk '{print $2}' "$sums" | sort | tr '\n' ' ')" = "$(cd "$out/dist" && ls *.zip | sort | tr '\n' ' ')" ] ||
    fail "SHA256SUMS does not list exactly the archives: $(awk '{print $2}' "$sums" | tr '\n' ' ')"
(cd "$out/dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not verify"
# A user who downloaded one archive checks it alone, as its README says: with
# its own checksum file, or with SHA256SUMS.
for archive in "$release" "$testers" "$linux"; do
    name=$(basename "$archive")
    alone="$out/alone-$name"
    mkdir "$alone"
    cp "$archive" "$archive.sha256" "$sums" "$alone/"
    [ "$(awk '{print $2}' "$alone/$name.sha256")" = "$name" ] || fail "$name.sha256 does not name $name alone"
    (cd "$alone" && sha256sum --quiet -c "$name.sha256") || fail "$name.sha256 does not verify $name"
    (cd "$alone" && sha256sum --quiet --ignore-missing -c SHA256SUMS) ||
        fail "SHA256SUMS does not verify $name alone with --ignore-missing"
    printf x >> "$alone/$name"
    (cd "$alone" && sha256sum --quiet -c "$name.sha256" 2>/dev/null) && fail "$name.sha256 passes a changed $name"
done

# Packed again from the same build, the archives are the same bytes.
cp "$sums" "$out/SHA256SUMS.first"
"$root/scripts/package" --no-build --output "$out/dist" > "$out/package.log" 2>&1 || fail "packing again failed"
cmp -s "$sums" "$out/SHA256SUMS.first" || fail "packing the same build again gives other archives"

# Built from the same sources in two fresh folders of different paths, a
# second apart, and packed: the same binaries and archives, byte for byte.
# Neither the time nor the place of a build gets into what is handed out.
builds=("$out/first" "$out/the/second/build")
for n in 0 1; do
    dir=${builds[$n]}
    log="$out/build-$n.log"
    if ! { cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release &&
           cmake --build "$dir" -j "$(nproc)" --target setup rapi pspc-device wirerapi pspc-link &&
           "$root/scripts/package" --from "$dir" --output "$dir/dist"; } > "$log" 2>&1; then
        fail "building and packing in $dir failed"
        tail -20 "$log"
        finish
    fi
    [ "$n" = 1 ] || sleep 1
done
for file in bin/setup.exe bin/rapi.dll bin/pspc-device.exe bin/wire/rapi.dll bin/wire/setup.exe bin/pspc-link.exe \
        "dist/$(basename "$release")" "dist/$(basename "$testers")" "dist/$(basename "$linux")" dist/SHA256SUMS \
        "dist/$(basename "$linux").sha256"; do
    cmp "${builds[0]}/$file" "${builds[1]}/$file" || fail "two builds of the same sources give other bytes in $file"
done

finish
