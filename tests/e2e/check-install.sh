#!/usr/bin/env bash
# The plain install as docs/packaging.md gives it, on a machine without the
# test tools: a build folder of its own configured with BUILD_TESTING=OFF and
# GoogleTest hidden from find_package, built, and installed stripped into a
# staging folder; then the installed tree is checked file by file.
# Usage: check-install.sh SOURCE_DIR WORK_DIR APP_ID VERSION [CMAKE_ARG...]
set -euo pipefail
source_dir=$1 work=$2 id=$3 version=$4
shift 4

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
. "$(dirname "$0")/installed-tree.sh"

for tool in cmake file readelf man gzip; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

build=$work/build
stage=$work/stage
rm -rf "$work"
mkdir -p "$work"

step() {
    local name=$1
    shift
    local start=$SECONDS
    if ! "$@" >"$work/$name.log" 2>&1; then
        cat "$work/$name.log" >&2
        fail "$name failed: $*"
    fi
    echo "$name: $((SECONDS - start)) s"
}

step configure cmake -S "$source_dir" -B "$build" -DBUILD_TESTING=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "$@"
step build cmake --build "$build" -j "$(nproc)"
step install env DESTDIR="$stage" cmake --install "$build" --prefix /usr/local --strip

# Nothing of the tests was configured or built: no test is known to CTest,
# and the program is the only thing in the output folder for programs.
tests=$(cd "$build" && ctest -N)
grep -qx 'Total Tests: 0' <<<"$tests" || fail "tests were configured: $tests"
programs=$(cd "$build/bin" && ls)
[ "$programs" = kartoteka ] || fail "built more than the program: $programs"

check_installed_tree "$stage/usr/local" "$id" "$version"
check_hardened_build "$build"
# The sizes the docs give: the program stripped, as installed, and as built.
installed_size=$(stat -c %s "$stage/usr/local/bin/kartoteka")
check_doc_size "$source_dir/docs/packaging.md" "debugging information: about" "$installed_size" \
    "the installed program"
check_doc_size "$source_dir/README.md" "The program itself is about" "$installed_size" \
    "the installed program"
check_doc_size "$source_dir/docs/packaging.md" "instead of about" \
    "$(stat -c %s "$build/bin/kartoteka")" "the program with its debugging information"
# The staging folder holds the prefix and nothing beside it.
others=$(cd "$stage" && find . ! -type d ! -path './usr/local/*')
[ -z "$others" ] || fail "installed outside the prefix: $others"
echo "install checks passed"
