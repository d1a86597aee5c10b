#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks what it holds: the
# program and its three desktop files at their places and nothing else, the
# dependencies computed from the binary, and the files still valid as a
# desktop would find them after installing.
# Usage: check-deb.sh CPACK BUILD_DIR OUT_DIR APP_ID
set -euo pipefail
cpack=$1 build=$2 out=$3 id=$4

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli file readelf; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

rm -rf "$out"
mkdir -p "$out"
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log" >&2
    fail "cpack -G DEB failed"
fi
shopt -s nullglob
debs=("$out"/*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one .deb in $out, found ${#debs[@]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"

for field in Package Version Architecture Maintainer Description Depends; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "control field $field is empty"
done
[ "$(dpkg-deb -f "$deb" Package)" = kartoteka ] || fail "package name is not kartoteka"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "architecture $(dpkg-deb -f "$deb" Architecture) is not the machine's"

# dpkg-shlibdeps names each shared library's package with a lower version
# bound; libqt6svg6 is named by hand for the SVG icon engine plug-in, and
# libqt6gui6 brings the X11 platform plug-in.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
entries=$(sed 's/, */\n/g' <<<"$depends")
names=$(sed 's/ .*//' <<<"$entries")
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6; do
    grep -F "$lib (>= " <<<"$entries" | grep -q "^[^ ]* (>= [0-9][^)]*)$" &&
        grep -qxF "$lib" <<<"$names" ||
        fail "Depends has no versioned entry for $lib"
done

# Only the program and its desktop files; no library, header or test program.
expected=(
    ./usr/bin/kartoteka
    "./usr/share/applications/$id.desktop"
    "./usr/share/metainfo/$id.metainfo.xml"
    "./usr/share/icons/hicolor/scalable/apps/$id.svg"
)
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ {print $6}' <<<"$listing")
for path in "${expected[@]}"; do
    grep -qxF "$path" <<<"$files" || fail "package lacks $path"
done
extra=$(grep -vxF -f <(printf '%s\n' "${expected[@]}") <<<"$files" || true)
[ -z "$extra" ] || fail "package holds unexpected files: $extra"
awk '$1 !~ /^d/ && $2 != "root/root" {bad = 1} END {exit bad}' <<<"$listing" ||
    fail "files not owned by root/root"
grep -Eq '^-rwxr-xr-x .* \./usr/bin/kartoteka$' <<<"$listing" ||
    fail "the program is not installed with mode 0755"

root=$out/root
dpkg-deb -x "$deb" "$root"
desktop=$root/usr/share/applications/$id.desktop
desktop-file-validate "$desktop"
exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$exec" ] || fail "Exec=$exec is not a program in /usr/bin of the package"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
    fail "Icon=$icon has no scalable icon in the package"
[ "$(file --brief --mime-type "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg")" = image/svg+xml ] ||
    fail "the icon is not an SVG image"
file --brief "$root/usr/bin/kartoteka" | grep -q '^ELF .*, stripped$' ||
    fail "the program is not a stripped ELF binary: $(file --brief "$root/usr/bin/kartoteka")"
# Each library the packaged program names as needed must come from a
# package that Depends lists.
# The library is looked up where the loader finds it; with /lib merged into
# /usr, dpkg may know that file under either name.
for lib in $(readelf -d "$root/usr/bin/kartoteka" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(ldd "$root/usr/bin/kartoteka" | awk -v lib="$lib" '$1 == lib {print $3}')
    [ -n "$path" ] || fail "the loader does not find $lib"
    pkg=
    for candidate in "$path" "/usr$path" "${path#/usr}"; do
        pkg=$(dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1) && [ -n "$pkg" ] && break
    done
    [ -n "$pkg" ] || fail "no installed package holds $path"
    grep -qxF "$pkg" <<<"$names" || fail "$lib is in $pkg, which Depends does not list"
done
appstreamcli validate-tree --no-net "$root"
echo "package checks passed"
