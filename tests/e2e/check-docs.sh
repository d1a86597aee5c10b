#!/usr/bin/env bash
# What the docs state about the source tree, held against the tree itself.
# Usage: check-docs.sh CHECK SOURCE_DIR
#   layout        docs/layout.md names every file and folder git tracks
#   run-packages  README.md names exactly the packages `make run` installs
#   names         the launcher entry and the AppStream metainfo give the
#                 program the same name in every language either names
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
names)
    id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' packaging/*.metainfo.xml)
    /usr/bin/python3 - "packaging/$id.desktop" "packaging/$id.metainfo.xml" <<'PY'
import sys
import xml.etree.ElementTree as ET

desktop_path, metainfo_path = sys.argv[1:]
LANG = "{http://www.w3.org/XML/1998/namespace}lang"

# Name= and Name[xx]= of the [Desktop Entry] group.
launcher = {}
group = None
with open(desktop_path, encoding="utf-8") as f:
    for line in f:
        line = line.rstrip("\n")
        if line.startswith("["):
            group = line
        elif group == "[Desktop Entry]" and line.startswith("Name"):
            key, _, value = line.partition("=")
            if key == "Name":
                launcher[""] = value
            elif key.startswith("Name[") and key.endswith("]"):
                launcher[key[5:-1]] = value

component = ET.parse(metainfo_path).getroot()
metainfo = {n.get(LANG, ""): n.text for n in component.findall("name")}

# A language either file names reads the same name in both; one a file
# does not translate reads its untranslated name.
differ = []
for lang in sorted(set(launcher) | set(metainfo)):
    a = launcher.get(lang, launcher.get(""))
    b = metainfo.get(lang, metainfo.get(""))
    if a != b:
        differ.append(f"{lang or 'untranslated'}: launcher {a!r}, metainfo {b!r}")
if differ:
    print("FAIL: the launcher and the metainfo name the program differently: "
          + "; ".join(differ), file=sys.stderr)
    sys.exit(1)
print(f"launcher and metainfo agree: {launcher}")
PY
    ;;
*)
    echo "usage: $0 layout|run-packages|names SOURCE_DIR" >&2
    exit 2
    ;;
esac
