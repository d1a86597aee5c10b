# Checks shared by the install check and the package check, on a tree as
# `cmake --install` or the package lays it out under its prefix. Sourced; the
# caller defines fail().

e2e_dir=$(dirname "${BASH_SOURCE[0]}")

# check_doc_size DOC PHRASE MEASURED WHAT
# The doc DOC states a size right after PHRASE ("... about 360 KB", KB being
# 1000 bytes and MB 1000000, across line breaks); MEASURED, in bytes, must
# lie within a tenth of it, so that a figure that has drifted fails here.
check_doc_size() {
    local doc=$1 phrase=$2 measured=$3 what=$4 text figure number unit stated
    text=$(tr -s '\n ' '  ' <"$doc")
    figure=$(grep -oP "\Q$phrase\E \K[0-9]+(\.[0-9]+)? (KB|MB)" <<<"$text" | head -n 1) || true
    [ -n "$figure" ] || fail "$(basename "$doc") states no size after \"$phrase\""
    read -r number unit <<<"$figure"
    stated=$(awk -v n="$number" -v u="$unit" 'BEGIN { printf "%d", n * (u == "MB" ? 1000000 : 1000) }')
    ((measured * 10 >= stated * 9 && measured * 10 <= stated * 11)) ||
        fail "$what is $measured bytes; $(basename "$doc") says about $figure (a tenth either way)"
    echo "$what: $measured bytes, $(basename "$doc") says about $figure"
}

# check_installed_tree DIR APP_ID VERSION [EXTRA_FILE...]
# DIR is the prefix (usr/local, usr) inside the unpacked tree.
check_installed_tree() {
    local dir=$1 id=$2 version=$3
    shift 3

    # Exactly the listed files: no library, header, test or benchmark.
    local expected found
    expected=$({
        sed -e '/^#/d' -e '/^$/d' -e "s/APP_ID/$id/g" "$e2e_dir/installed-files"
        [ $# -eq 0 ] || printf '%s\n' "$@"
    } | sort)
    found=$(cd "$dir" && find . ! -type d | sed 's|^\./||' | sort)
    [ "$found" = "$expected" ] ||
        fail "installed files differ from tests/e2e/installed-files (< expected, > found):
$(diff <(echo "$expected") <(echo "$found") | grep '^[<>]')"

    # The program as it is installed stripped, with the hardening of a
    # release build: full RELRO, immediate binding, stack protector.
    # (Each tool's output is taken whole before grep reads it: grep -q at
    # the end of a pipe may end it early, and pipefail would then count the
    # writer's SIGPIPE as the pipe's status.)
    local program=$dir/bin/kartoteka kind sections segments dynamic symbols
    kind=$(file --brief "$program")
    [[ $kind == "ELF "*", stripped" ]] || fail "the program is not a stripped ELF binary: $kind"
    sections=$(readelf -S --wide "$program")
    ! grep -q ' \.comment ' <<<"$sections" || fail "the program keeps its .comment section"
    segments=$(readelf -l --wide "$program")
    grep -q 'GNU_RELRO' <<<"$segments" || fail "the program has no RELRO segment"
    dynamic=$(readelf -d --wide "$program")
    grep -Eq '\((FLAGS|FLAGS_1)\).*\bNOW\b' <<<"$dynamic" ||
        fail "the program is not linked with immediate binding (-z now)"
    symbols=$(readelf --dyn-syms --wide "$program")
    grep -q ' __stack_chk_fail' <<<"$symbols" || fail "the program is not built with the stack protector"

    # Icons: the scalable drawing and the two small ones, each an SVG whose
    # canvas is its folder's size.
    local size svg root_tag
    for size in scalable 16 24; do
        if [ "$size" = scalable ]; then
            svg=$dir/share/icons/hicolor/scalable/apps/$id.svg
        else
            svg=$dir/share/icons/hicolor/${size}x${size}/apps/$id.svg
        fi
        [ "$(file --brief --mime-type "$svg")" = image/svg+xml ] || fail "$svg is not an SVG image"
        [ "$size" = scalable ] && continue
        root_tag=$(tr '\n' ' ' <"$svg")
        root_tag=$(grep -o '<svg [^>]*>' <<<"$root_tag")
        for attr in "width=\"$size\"" "height=\"$size\"" "viewBox=\"0 0 $size $size\""; do
            grep -qF "$attr" <<<"$root_tag" || fail "$svg: the canvas is not $size x $size ($root_tag)"
        done
    done

    # The launcher offers the program for CSV files and takes over no
    # other kind (text/plain would make it every text file's default).
    local mime
    mime=$(sed -n 's/^MimeType=//p' "$dir/share/applications/$id.desktop")
    [ "$mime" = "text/csv;" ] || fail "the launcher lists MimeType=$mime, not only text/csv"

    # Manual pages, English and Czech: each declares its encoding on its
    # first line, and reads as man reads it in the user's language (the
    # encoding is not forced here: man-db would otherwise guess ISO-8859-2
    # from the folder cs/), without a warning, with its Czech letters
    # intact, describing every option and the file argument.
    local page text warnings words word first language title
    for page in man/man1/kartoteka.1.gz man/cs/man1/kartoteka.1.gz; do
        gzip -t "$dir/share/$page" || fail "$page is not a valid gzip file"
        first=$(gzip -dc "$dir/share/$page" | head -n 1)
        [ "$first" = "'\\\" -*- coding: UTF-8 -*-" ] || fail "$page does not start with the coding line: $first"
        case $page in
            */cs/*) language=cs words=(-h --help -v --version -- SOUBOR) title="kartotéka studentů" ;;
            *) language=en words=(-h --help -v --version -- FILE) title="card index of students" ;;
        esac
        warnings=$(mktemp)
        text=$(LANGUAGE=$language LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$dir/share/$page" 2>"$warnings")
        [ ! -s "$warnings" ] || fail "$page: man warns: $(cat "$warnings")"
        rm -f "$warnings"
        grep -qF "kartoteka - $title" <<<"$text" || fail "$page does not read \"kartoteka - $title\""
        for word in "${words[@]}"; do
            grep -qE -- "(^|[^-[:alnum:]])$word([^-[:alnum:]]|$)" <<<"$text" ||
                fail "$page does not mention $word"
        done
        [ "${text%%[[:space:]]*}" = "KARTOTEKA(1)" ] ||
            fail "$page is not the page kartoteka(1)"
        grep -qF "kartoteka $version" <<<"$text" || fail "$page does not name version $version"
    done

    # The changelog's newest entry is this version; the copyright file is
    # machine-readable and names the licence.
    local doc=$dir/share/doc/kartoteka
    local changelog
    changelog=$(gzip -dc "$doc/changelog.gz")
    [[ "${changelog%%$'\n'*}" == "kartoteka ($version) "* ]] ||
        fail "the changelog's newest entry is not version $version"
    [ "$(head -n 1 "$doc/copyright")" = \
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
        fail "the copyright file is not in the machine-readable format"
    grep -qx 'License: GPL-3+' "$doc/copyright" || fail "the copyright file names no GPL-3+ licence"
    grep -qF '<project_license>GPL-3.0-or-later</project_license>' \
        "$dir/share/metainfo/$id.metainfo.xml" || fail "the metainfo names no project licence"
    grep -qF "<release version=\"$version\"" "$dir/share/metainfo/$id.metainfo.xml" ||
        fail "the metainfo has no release $version"
}

# check_hardened_build BUILD_DIR
# Every compile command of a release build carries the hardening flags; the
# package's lintian override for fortification relies on this.
check_hardened_build() {
    local commands=$1/compile_commands.json
    [ -f "$commands" ] || fail "$commands is missing"
    local total missing
    total=$(grep -c '"command":' "$commands")
    [ "$total" -gt 0 ] || fail "$commands lists no compile command"
    local flag
    for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong; do
        missing=$(grep '"command":' "$commands" | grep -vF -e "$flag " | grep -o ' -c [^"]*' || true)
        [ -z "$missing" ] || fail "compiled without $flag:$missing"
    done
    echo "hardening flags on all $total compile commands"
}
