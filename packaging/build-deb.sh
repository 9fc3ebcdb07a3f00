#!/usr/bin/env bash
# Builds the Debian package orx640_<version>_<arch>.deb from a finished Release build.
#
#   packaging/build-deb.sh BUILD_DIR [OUTPUT_DIR]
#
# BUILD_DIR holds the built ORX640_VST3, ORX640_LV2, ORX640_Standalone and orx640-render (as
# ./setup.sh --package makes them, or ./setup.sh --arch arm64 in build-arm64); the package lands
# in OUTPUT_DIR (default: BUILD_DIR). The version is the CMake project's; the architecture is the
# binaries' (amd64 or arm64, read from the renderer's ELF header), so a cross build gives the
# package of its own architecture, stripped and its dependencies found with that architecture's
# tools and libraries. Dependencies are what the binaries link, found by dpkg-shlibdeps, so
# `apt-get install ./orx640_*.deb` pulls exactly the libraries needed. The package has no
# maintainer scripts: removing it removes every file it installed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:?usage: build-deb.sh BUILD_DIR [OUTPUT_DIR]}" && pwd)"
output="$(mkdir -p "${2:-$build}" && cd "${2:-$build}" && pwd)"

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || { echo "build-deb.sh: no project version in $build/CMakeCache.txt" >&2; exit 1; }
artefacts="$build/ORX640_artefacts/Release"
for f in "$artefacts/VST3/ORX640.vst3" "$artefacts/LV2/ORX640.lv2" "$artefacts/Standalone/ORX640" "$build/orx640-render"; do
    [ -e "$f" ] || { echo "build-deb.sh: $f is missing; build ORX640 in Release first" >&2; exit 1; }
done
# The ELF header's machine field (2 bytes at offset 18, little-endian).
case "$(od -An -tu2 -j18 -N2 "$build/orx640-render" | tr -d ' ')" in
    62) arch=amd64 ;;
    183) arch=arm64 ;;
    *) echo "build-deb.sh: $build/orx640-render is for neither x86-64 nor aarch64" >&2; exit 1 ;;
esac
# Tools for that architecture: the build machine's own, or the cross ones (crossbuild-essential-arm64).
gnu_type="$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)"
strip_tool=strip
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
    strip_tool="$gnu_type-strip"
    command -v "$strip_tool" >/dev/null ||
        { echo "build-deb.sh: $strip_tool is missing: install crossbuild-essential-$arch" >&2; exit 1; }
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Staged where dpkg-shlibdeps expects a package's files: debian/<package>/ beside debian/control.
root="$work/src/debian/orx640"

# The files, at their system paths.
install -d "$root/usr/bin" "$root/usr/lib/vst3" "$root/usr/lib/lv2" \
    "$root/usr/share/applications" "$root/usr/share/icons/hicolor/scalable/apps" \
    "$root/usr/share/man/man1" "$root/usr/share/doc/orx640"
cp -R "$artefacts/VST3/ORX640.vst3" "$root/usr/lib/vst3/"
cp -R "$artefacts/LV2/ORX640.lv2" "$root/usr/lib/lv2/"
install -m 755 "$artefacts/Standalone/ORX640" "$root/usr/bin/ORX640"
install -m 755 "$build/orx640-render" "$root/usr/bin/orx640-render"
install -m 644 "$here/orx640.desktop" "$root/usr/share/applications/com.maltreclabs.ORX640.desktop"
install -m 644 "$here/orx640.svg" "$root/usr/share/icons/hicolor/scalable/apps/orx640.svg"
gzip -9n <"$here/orx640-render.1" >"$root/usr/share/man/man1/orx640-render.1.gz"
gzip -9n <"$here/ORX640.1" >"$root/usr/share/man/man1/ORX640.1.gz"
install -m 644 "$here/copyright" "$root/usr/share/doc/orx640/copyright"
maintainer="${ORX_DEB_MAINTAINER:-Maltrec Labs <orx640@maltreclabs.com>}"
# The release's entry, dated by the source's last commit so that the package is the same every
# time it is built from the same source.
released="$(git -C "$here" log -1 --format=%cD 2>/dev/null || date -R)"
printf 'orx640 (%s) stable; urgency=medium\n\n  * ORX640 %s.\n\n -- %s  %s\n' \
    "$version" "$version" "$maintainer" "$released" | gzip -9n >"$root/usr/share/doc/orx640/changelog.gz"

# Release binaries without their symbol tables; the code is the same.
binaries=("$root/usr/bin/ORX640" "$root/usr/bin/orx640-render")
while IFS= read -r -d '' library; do binaries+=("$library"); done \
    < <(find "$root/usr/lib" -name '*.so' -print0)
"$strip_tool" --strip-unneeded --remove-section=.comment --remove-section=.note "${binaries[@]}"
find "$root" -type d -exec chmod 755 {} +
find "$root/usr/lib" "$root/usr/share" -type f -exec chmod 644 {} +

# Dependencies: what the binaries link, read by dpkg-shlibdeps; and what the framework opens at
# run time for the app's and the editors' windows (X11 and its extension library) and the
# editor's typeface. The optional X extensions and libjack are recommended.
printf 'Source: orx640\n\nPackage: orx640\nArchitecture: any\n' >"$work/src/debian/control"
# (Its note that the files "should already be installed in their package's directory" is about
# debhelper's layout and says nothing here.)
depends="$(cd "$work/src" && CC="$gnu_type-gcc" dpkg-architecture -a "$arch" -c dpkg-shlibdeps -O "${binaries[@]#"$work/src/"}" \
    2> >(grep -v "should already be installed" >&2) | sed -n 's/^shlibs:Depends=//p')"
[ -n "$depends" ] || { echo "build-deb.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
depends="$depends, libx11-6, libxext6, fonts-liberation"

install -d "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<CONTROL
Package: orx640
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Recommends: libjack-jackd2-0 | libjack0, libxcursor1, libxinerama1, libxrandr2, libxrender1
Suggests: jackd2
Section: sound
Priority: optional
Homepage: https://maltreclabs.com/plugins/ORX640
Description: guitar amplifier plug-in (VST3, LV2), standalone app and renderer
 A guitar amplifier with four factory voices and cabinet responses, as a
 VST3 and LV2 plug-in, a standalone app that plays live through JACK (and
 PipeWire's JACK) or ALSA, and orx640-render, which runs recorded tracks in
 WAV, AIFF, FLAC, Ogg Vorbis, Opus or MP3 through the same processor
 offline, several files at once.
CONTROL

deb="$output/orx640_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
