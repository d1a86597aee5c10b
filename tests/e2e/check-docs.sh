#!/usr/bin/env bash
# What the docs state about the source tree, held against the tree itself.
# Usage: check-docs.sh CHECK SOURCE_DIR
#   layout        docs/layout.md names every file and folder git tracks
#   run-packages  README.md names exactly the packages `make run` installs
set -euo pipefail
check=$1 source_dir=$2
cd "$source_dir"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The texts a doc sets in backticks, one a line, its line breaks joined.
backticked() {
    tr '\n' ' ' <"$1" | grep -o '`[^`]*`' | tr -d '`'
}

case $check in
layout)
    # Outside a checkout there is no list of the tree's files to hold the
    # page against (CI works in a clone).
    files=$(git ls-files 2>/dev/null) || {
        echo "not a git checkout: nothing to compare docs/layout.md with"
        exit 77
    }
    names=$(backticked docs/layout.md)
    # A file is named by its path, its name, its name up to the first dot
    # (`Register` for Register.h and Register.cpp) or a pattern
    # (`test_*.cpp`); a folder by its path or its own name with a slash
    # (`posix/`).
    named() {
        local path=$1 base=${1##*/} name
        local stem=${base%%.*}
        while IFS= read -r name; do
            [ -n "$name" ] || continue
            # The comparisons with an unquoted right side take patterns.
            # shellcheck disable=SC2053
            if [ "$name" = "$path" ] || [ "$name" = "$base" ] ||
                { [ -n "$stem" ] && [ "$name" = "$stem" ]; } ||
                [[ $path == $name ]] || [[ $base == $name ]]; then
                return 0
            fi
        done <<<"$names"
        return 1
    }
    missing=()
    while IFS= read -r f; do
        named "$f" || missing+=("$f")
    done <<<"$files"
    folders=$(sed -n 's|/[^/]*$||p' <<<"$files" | sort -u |
        awk -F/ '{ p = $1; print p; for (i = 2; i <= NF; i++) { p = p "/" $i; print p } }' | sort -u)
    while IFS= read -r d; do
        grep -qxF -e "$d/" -e "${d##*/}/" <<<"$names" || missing+=("$d/")
    done <<<"$folders"
    [ ${#missing[@]} -eq 0 ] || fail "docs/layout.md does not name: ${missing[*]}"
    echo "docs/layout.md names all $(wc -l <<<"$files") files and $(wc -l <<<"$folders") folders"
    ;;
run-packages)
    # The README's sentence on what `make run` installs names the packages
    # in backticks; the script lists them.
    sentence=$(tr -s '\n ' '  ' <README.md | grep -o '`make run` installs only [^.]*\.' | head -n 1)
    [ -n "$sentence" ] || fail "README.md says nothing of what \`make run\` installs"
    stated=$(grep -o '`[^`]*`' <<<"$sentence" | tr -d '`' | grep -vx 'make run' | sort)
    installed=$(bash scripts/install-deps.sh --list run | sort)
    [ "$stated" = "$installed" ] ||
        fail "README.md and scripts/install-deps.sh run differ (< README, > script):
$(diff <(echo "$stated") <(echo "$installed") | grep '^[<>]')"
    echo "README.md names the $(wc -l <<<"$installed") packages make run installs"
    ;;
*)
    echo "usage: $0 layout|run-packages SOURCE_DIR" >&2
    exit 2
    ;;
esac
