#!/usr/bin/env bash
# The Debian package: built by packaging/build-deb.sh from this build, installed with dpkg into a
# throw-away root (its own empty package database, so the machine is not touched), where the
# installed orx640-render renders a FLAC file; then removed, leaving nothing behind.
#
# usage: package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build="${1:?build folder}"
source="${2:?source folder}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

deb="$("$source/packaging/build-deb.sh" "$build" "$work")"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ "$(basename "$deb")" = "orx640_${version}_$(dpkg --print-architecture).deb" ] || fail "named $(basename "$deb")"

# Every installed path, and the dependencies that make apt pull what the binaries need.
contents="$(dpkg-deb -c "$deb" | awk '{ print $6 }')"
for path in ./usr/bin/ORX640 ./usr/bin/orx640-render \
    ./usr/lib/vst3/ORX640.vst3/Contents/$(uname -m)-linux/ORX640.so \
    ./usr/lib/lv2/ORX640.lv2/manifest.ttl ./usr/lib/lv2/ORX640.lv2/libORX640.so \
    ./usr/share/applications/com.maltreclabs.ORX640.desktop \
    ./usr/share/icons/hicolor/scalable/apps/orx640.svg \
    ./usr/share/man/man1/orx640-render.1.gz ./usr/share/doc/orx640/copyright; do
    grep -qx "$path" <<<"$contents" || fail "$path is not in the package"
done
! grep -v '^\./usr/' <<<"$contents" | grep -qv '^\./$' || fail "files outside /usr: $(grep -v '^\./usr/' <<<"$contents")"
depends="$(dpkg-deb -f "$deb" Depends)"
names="$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/ .*//')"
for needed in libc6 libstdc++6 libsndfile1 libfreetype6 libasound2 libx11-6; do
    grep -qxF "$needed" <<<"$names" || fail "Depends lacks $needed: $depends"
done
# apt can resolve every dependency from the archive (a simulation: nothing is installed).
apt-get install -s --no-install-recommends "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt cannot install it"; }
grep -q "^Inst orx640 " "$work/apt.log" || { cat "$work/apt.log" >&2; fail "apt would not install it"; }

# The desktop entry starts the installed app, with the installed icon.
dpkg-deb -x "$deb" "$work/look"
entry="$work/look/usr/share/applications/com.maltreclabs.ORX640.desktop"
grep -qx "Exec=ORX640" "$entry" && grep -qx "Icon=orx640" "$entry" && grep -qx "Type=Application" "$entry" ||
    fail "desktop entry: $(cat "$entry")"
# The four factory voices are LV2 presets.
presets="$(grep -c 'a pset:Preset' "$work/look/usr/lib/lv2/ORX640.lv2/manifest.ttl")"
[ "$presets" -eq 4 ] || fail "$presets LV2 presets instead of 4"

# Install into a throw-away root, render with the installed renderer, remove.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root=(dpkg --root="$root" --log=/dev/null --force-script-chrootless)
[ "$(id -u)" -eq 0 ] || dpkg_root+=(--force-not-root)
# The throw-away root has no other packages, so its dependencies are this machine's.
"${dpkg_root[@]}" --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
[ -x "$root/usr/bin/orx640-render" ] || fail "no /usr/bin/orx640-render after installing"
"$root/usr/bin/orx640-render" --version | grep -q "orx640-render $version" || fail "installed renderer's version"

sox -n -r 44100 -b 24 "$work/take.flac" synth 0.5 pluck 110 2>/dev/null
"$root/usr/bin/orx640-render" -q --voice Lead "$work/take.flac" "$work/amped.flac" || fail "the installed renderer failed"
length="$(soxi -s "$work/amped.flac")"
[ "$length" -eq $((22050 + 44100)) ] || fail "rendered $length samples, expected the take and the 1 s tail"

"${dpkg_root[@]}" -r orx640 >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r failed"; }
left="$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/lib' -not -path './var/lib/dpkg' \
    -not -path './var/lib/dpkg/*')"
[ -z "$left" ] || fail "left behind after removal: $left"
grep -rqs orx640 "$root/var/lib/dpkg/info" && fail "package records left: $(ls "$root/var/lib/dpkg/info")"
echo "package $(basename "$deb") built, installed into a throw-away root, rendered with, and removed cleanly"
