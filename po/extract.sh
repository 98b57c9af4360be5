#!/bin/sh
# Writes the catalogues' template (OUT, e.g. po/cuptally.pot) from the texts
# the sources look up or mark: language_text, language_plural,
# language_in_context and their marks (src/state/language.h), the web
# page's web_t, web_tc, web_tf, web_th and web_nf (tools/web/web.h), and the lines
# the books say or refuse with (tools/books/books.h), which the web page
# shows in the office's language.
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
    --keyword=web_t --keyword=web_tc:1c,2 --keyword=web_tf --keyword=web_th --keyword=web_nf:1,2 \
    --flag=web_tf:1:c-format --flag=web_th:1:c-format --flag=web_nf:1:c-format \
    --flag=web_nf:2:c-format \
    --package-name=cuptally --msgid-bugs-address=dev@cuptally.local \
    --output="$out.new" $files
# The second run reads the first one's header, which names no charset yet.
sed -i 's/charset=CHARSET/charset=UTF-8/' "$out.new"
# Only the books' own files: cuptally-admin's command line speaks English to
# its shell, and what it refuses there never reaches the page.
books=$(find tools/books -name '*.cpp' | LC_ALL=C sort)
xgettext --language=C++ --from-code=UTF-8 --add-location=file --sort-by-file --join-existing \
    --keyword --keyword=books_say --keyword=books_refuse --keyword=books_usage \
    --flag=books_say:1:c-format --flag=books_refuse:1:c-format --flag=books_usage:1:c-format \
    --add-comments=TRANSLATORS: --package-name=cuptally --msgid-bugs-address=dev@cuptally.local \
    --output="$out.new" $books
# Without its date the template changes only when the texts do.
grep -v '^"POT-Creation-Date: ' "$out.new" >"$out"
rm -f "$out.new"
