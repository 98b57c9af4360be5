#!/bin/sh
# Writes the catalogues' template (OUT, e.g. po/cuptally.pot) from the texts
# the sources look up or mark: language_text, language_plural,
# language_in_context and their marks (src/state/language.h).
# Usage: po/extract.sh SOURCE_DIR OUT
set -eu
src=$1
out=$2
cd "$src"
# Every source may look a text up; the list is sorted so that the template
# does not change with the order the file system gives.
files=$(find src tools -name '*.cpp' -o -name '*.h' | LC_ALL=C sort)
xgettext --language=C++ --from-code=UTF-8 --add-location=file --sort-by-file \
    --keyword --keyword=language_text --keyword=language_plural:1,2 \
    --keyword=language_in_context:1c,2 --keyword=language_mark \
    --keyword=language_mark_in_context:1c,2 --add-comments=TRANSLATORS: \
    --package-name=cuptally --msgid-bugs-address=dev@cuptally.local \
    --output="$out.new" $files
# Without its date the template changes only when the texts do.
grep -v '^"POT-Creation-Date: ' "$out.new" >"$out"
rm -f "$out.new"
