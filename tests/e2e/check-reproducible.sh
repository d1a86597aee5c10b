#!/usr/bin/env bash
# Two clones of the source, whose files carry different times (as any two
# clones do: a clone's files carry the time of the clone), each built for
# Release in a folder of its own and packaged with `cpack -G DEB`, must give
# the same bytes. Then one package as outside a checkout, where the time
# stamps are the release's fixed date.
# The clones hold the source's committed state with its uncommitted changes
# laid over it, so a change is checked before it is committed.
# Usage: check-reproducible.sh CPACK SOURCE_DIR OUT_DIR [CMAKE_ARG...]
set -euo pipefail
cpack=$1 source_dir=$2 out=$3
shift 3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in git cmake dpkg-deb cmp touch; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
if ! git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "SKIP: $source_dir is not a git checkout, so there is nothing to clone"
    exit 77
fi

# The package's own default, not a date the caller's environment brings.
unset SOURCE_DATE_EPOCH
rm -rf "$out"
mkdir -p "$out"
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8

step() {
    local log=$1
    shift
    "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$*"; }
}

# Clones the source into $out/NAME/src with the working tree's changes and
# new files copied over it.
clone() {
    local src=$out/$1/src
    step "$out/$1.clone.log" git clone -q --no-hardlinks "$source_dir" "$src"
    (
        cd "$source_dir"
        git ls-files -z --modified --others --exclude-standard |
            while IFS= read -r -d '' file; do
                if [ -e "$file" ] || [ -L "$file" ]; then
                    cp --parents -P -t "$src" -- "$file"
                else
                    rm -f -- "$src/$file"
                fi
            done
    )
}

# Configures the Release program alone (no tests), builds it and packages it
# into $out/NAME/deb; prints the package's path.
package() {
    local dir=$out/$1 src=$out/$1/src
    local build=$dir/build
    step "$dir.configure.log" cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "$@"
    step "$dir.build.log" cmake --build "$build" -j "$jobs"
    step "$dir.cpack.log" "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$dir/deb"
    local debs=("$dir"/deb/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb in $dir/deb"
    echo "${debs[0]}"
}

clone first
clone second
# Every file and folder of the second clone a day, a year and more earlier.
find "$out/second/src" -exec touch -h -d '2001-02-03 04:05:06 UTC' {} +

first=$(package first "$@")
second=$(package second "$@")
if ! cmp -s "$first" "$second"; then
    echo "first:  $(stat -c %s "$first") bytes; second: $(stat -c %s "$second") bytes" >&2
    echo "first difference: $(cd "$out" && cmp first/deb/*.deb second/deb/*.deb 2>&1 || true)" >&2
    # Name the first file of the package whose bytes differ.
    dpkg-deb -R "$first" "$out/first/unpacked"
    dpkg-deb -R "$second" "$out/second/unpacked"
    # The installed files first, then the control files (whose checksums
    # follow them).
    while IFS= read -r -d '' file; do
        if ! cmp -s "$out/first/unpacked/$file" "$out/second/unpacked/$file"; then
            echo "differs: $(cd "$out" && cmp "first/unpacked/$file" "second/unpacked/$file" 2>&1 || true)" >&2
            break
        fi
    done < <(cd "$out/first/unpacked" &&
        { find usr -type f -print0 | sort -z
          find DEBIAN -type f -print0 | sort -z; })
    fail "two clones whose files carry different times give different packages"
fi
echo "two clones, file times differing: $(sha256sum <"$first" | cut -d' ' -f1)"

# Without a checkout (git finds no repository) every member carries the
# fixed date.
outside=$out/outside
GIT_DIR=/nonexistent GIT_CEILING_DIRECTORIES=/ step "$outside.cpack.log" \
    "$cpack" -G DEB --config "$out/first/build/CPackConfig.cmake" -B "$outside"
dates=$(dpkg-deb -c "$outside"/*.deb | awk '{print $4}' | sort -u)
[ "$dates" = 2026-12-22 ] || fail "outside a checkout the dates are not the fixed one: $dates"
echo "outside a checkout: every member dated 2026-12-22"
