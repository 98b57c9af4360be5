#!/bin/sh
# Each program's manual page names every option its --help names, and groff
# reads it without a warning (as lintian does).
#   man_pages.sh MANDIR PROGRAM...
set -u
mandir=$1
shift
failed=0
for program in "$@"; do
    name=$(basename "$program")
    page=$mandir/$name.1
    if [ ! -f "$page" ]; then
        echo "$name: no manual page $page"
        failed=1
        continue
    fi
    warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
    if [ -n "$warnings" ]; then
        echo "$name: groff: $warnings"
        failed=1
    fi
    options=$(ASAN_OPTIONS=detect_leaks=0 "$program" --help 2>&1 |
        grep -o -- '--[a-z][a-z-]*' | sort -u)
    [ -n "$options" ] || { echo "$name: --help names no option"; failed=1; }
    for option in $options; do
        escaped=$(printf '%s' "$option" | sed 's/-/\\\\-/g')
        if ! grep -q -- "$escaped" "$page"; then
            echo "$name: $option is in --help but not in $page"
            failed=1
        fi
    done
done
[ "$failed" -eq 0 ] && echo "every option of $# programs in its manual page"
exit "$failed"
