#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks what it holds: the
# program, its desktop files, icons, manual pages, changelog and copyright at
# their places and nothing else, the dependencies computed from the binary,
# the files still valid as a desktop would find them after installing, and
# not one remark from lintian at its most thorough.
# Usage: check-deb.sh CPACK BUILD_DIR OUT_DIR APP_ID SOURCE_DIR
set -euo pipefail
cpack=$1 build=$2 out=$3 id=$4 source_dir=$5

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
. "$(dirname "$0")/installed-tree.sh"

for tool in dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli file readelf lintian man; do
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
# The package's size as the docs give it.
for doc_phrase in "docs/packaging.md:amd64.deb\`, about" "README.md:the package about"; do
    check_doc_size "$source_dir/${doc_phrase%%:*}" "${doc_phrase#*:}" "$(stat -c %s "$deb")" \
        "the package"
done

for field in Package Version Architecture Maintainer Description Depends; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "control field $field is empty"
done
[ "$(dpkg-deb -f "$deb" Package)" = kartoteka ] || fail "package name is not kartoteka"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "architecture $(dpkg-deb -f "$deb" Architecture) is not the machine's"

[ "$(dpkg-deb -f "$deb" Section)" = education ] || fail "Section is not education"
grep -qE '(^|, )qt6-wayland(,|$)' <<<"$(dpkg-deb -f "$deb" Recommends)" ||
    fail "Recommends does not name qt6-wayland"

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

# Everything under /usr (which files: check_installed_tree below), owned by
# root.
listing=$(dpkg-deb -c "$deb")
outside=$(awk '$1 !~ /^d/ && $6 !~ /^\.\/usr\// {print $6}' <<<"$listing")
[ -z "$outside" ] || fail "package holds files outside /usr: $outside"
awk '$1 !~ /^d/ && $2 != "root/root" {bad = 1} END {exit bad}' <<<"$listing" ||
    fail "files not owned by root/root"
grep -Eq '^-rwxr-xr-x .* \./usr/bin/kartoteka$' <<<"$listing" ||
    fail "the program is not installed with mode 0755"

root=$out/root
dpkg-deb -x "$deb" "$root"
check_installed_tree "$root/usr" "$id" "$(dpkg-deb -f "$deb" Version)" share/lintian/overrides/kartoteka
check_hardened_build "$build"
desktop=$root/usr/share/applications/$id.desktop
desktop-file-validate "$desktop"
# Menus file the launcher where the package's section puts the package.
grep -Eq '^Categories=(.*;)?Education;' "$desktop" ||
    fail "the launcher's categories do not name Education, the package's section"
exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$exec" ] || fail "Exec=$exec is not a program in /usr/bin of the package"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
    fail "Icon=$icon has no scalable icon in the package"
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

# Every tag at every level fails, pedantic and informational ones included;
# an override needs its reason in packaging/lintian-overrides.
lintian_status=0
lintian_out=$(lintian -I --pedantic --fail-on error,warning,info,pedantic "$deb" 2>"$out/lintian.err") ||
    lintian_status=$?
if [ "$lintian_status" -ne 0 ] || [ -n "$lintian_out" ]; then
    cat "$out/lintian.err" >&2
    fail "lintian -I --pedantic (status $lintian_status):
$lintian_out"
fi
echo "lintian -I --pedantic: no tag"
echo "package checks passed"
