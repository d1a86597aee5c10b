#!/usr/bin/env bash
# Builds the Debian package twice from the same build tree, each time into a
# fresh folder and a second apart, and requires the same bytes both times;
# then once as outside a checkout, where the time stamps are the release's
# fixed date.
# Usage: check-reproducible.sh CPACK BUILD_DIR OUT_DIR
set -euo pipefail
cpack=$1 build=$2 out=$3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The package's own default, not a date the caller's environment brings.
unset SOURCE_DATE_EPOCH
rm -rf "$out"
package() {
    local dir=$out/$1
    mkdir -p "$dir"
    "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$dir" >"$dir.log" 2>&1 ||
        { cat "$dir.log" >&2; fail "cpack -G DEB failed"; }
    local debs=("$dir"/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb in $dir"
    echo "${debs[0]}"
}
first=$(package first)
sleep 1.1
second=$(package second)
cmp "$first" "$second" || fail "two builds of the package differ"
echo "two builds: $(sha256sum <"$first" | cut -d' ' -f1)"

# Without a checkout (git finds no repository) every member carries the
# fixed date.
outside=$(GIT_DIR=/nonexistent GIT_CEILING_DIRECTORIES=/ package outside)
listing=$(dpkg-deb -c "$outside")
dates=$(awk '{print $4}' <<<"$listing" | sort -u)
[ "$dates" = 2026-12-22 ] || fail "outside a checkout the dates are not the fixed one: $dates"
echo "outside a checkout: every member dated 2026-12-22"
