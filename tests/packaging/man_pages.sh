#!/bin/sh
# Each program's manual page names every option its --help names, and groff
# reads it without a warning (as lintian does). The configuration's keys
# are those of the example configuration (each given or shown commented
# out as "key value"): a key a program's --help names is in its page, and a
# word of --help of a key's family (web-..., mysql-...) is a key of the
# example, so that a key a program reads is explained there too. The
# kiosk's page names every key of the file it reads, the office tools'
# own at least by their family (web-*).
#   man_pages.sh MANDIR EXAMPLE_CONFIGURATION PROGRAM...
set -u
mandir=$1
config=$2
shift 2
failed=0
keys=$(sed -n 's/^\(# \)\{0,1\}\([a-z][a-z0-9-]*\) [^ ][^ ]*$/\2/p' "$config" | sort -u)
[ -n "$keys" ] || { echo "$config: no key"; exit 1; }
families=$(printf '%s\n' $keys | sed -n 's/^\([a-z0-9]*\)-.*/\1/p' | sort -u)

# escaped KEY: the key as a manual page writes it (\- for each hyphen).
escaped() {
    printf '%s' "$1" | sed 's/-/\\\\-/g'
}
# in_page PAGE KEY: the key stands as a word of the page.
in_page() {
    grep -q -E -- "(^|[ \"(])$(escaped "$2")([ \",.;:)]|$)" "$1"
}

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
    help=$(ASAN_OPTIONS=detect_leaks=0 "$program" --help 2>&1)
    options=$(printf '%s\n' "$help" | grep -o -- '--[a-z][a-z-]*' | sort -u)
    [ -n "$options" ] || { echo "$name: --help names no option"; failed=1; }
    for option in $options; do
        if ! grep -q -- "$(escaped "$option")" "$page"; then
            echo "$name: $option is in --help but not in $page"
            failed=1
        fi
    done
    # The words of --help shaped as keys, not as options.
    words=$(printf '%s\n' "$help" | sed 's/--[a-z][a-z-]*//g' |
        grep -o -E '[a-z][a-z0-9]*(-[a-z0-9]+)+' | sort -u)
    for word in $words; do
        family=${word%%-*}
        if printf '%s\n' $keys | grep -q -x -- "$word"; then
            if ! in_page "$page" "$word"; then
                echo "$name: key $word is in --help but not in $page"
                failed=1
            fi
        elif printf '%s\n' $families | grep -q -x -- "$family"; then
            echo "$name: --help names $word, which is no key of $config"
            failed=1
        fi
    done
    if [ "$name" = cuptally ]; then
        for key in $keys; do
            family=${key%%-*}
            if ! in_page "$page" "$key" && ! grep -q -F -- "$family\\-*" "$page"; then
                echo "$name: key $key of $config is not in $page"
                failed=1
            fi
        done
    fi
done
[ "$failed" -eq 0 ] && echo "every option and key of $# programs in its manual page"
exit "$failed"
