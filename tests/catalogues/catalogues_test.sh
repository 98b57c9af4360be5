#!/bin/sh
# The catalogues against the sources: the template po/cuptally.pot holds
# exactly the texts the sources look up, and every language of po/LINGUAS
# translates each of them, so that no text of the screen or the web page
# falls back to English unseen. After changing a text:
#   cmake --build BUILD --target cuptally_pot   (then translate what is new)
# Usage: catalogues_test.sh SOURCE_DIR SCRATCH_DIR
set -eu
src=$1
scratch=$2
mkdir -p "$scratch"
fresh=$scratch/cuptally.pot
sh "$src/po/extract.sh" "$src" "$fresh"
status=0
# Each way round: no text missing from the template, none left over in it.
msgcmp --use-untranslated "$src/po/cuptally.pot" "$fresh" || status=1
msgcmp --use-untranslated "$fresh" "$src/po/cuptally.pot" || status=1
for lang in $(grep -v '^#' "$src/po/LINGUAS"); do
    # Untranslated or fuzzy texts count as missing.
    msgcmp "$src/po/$lang.po" "$fresh" || { echo "po/$lang.po: texts missing"; status=1; }
    msgfmt --check --output-file=/dev/null "$src/po/$lang.po" || status=1
done
[ "$status" -eq 0 ] && echo "catalogues: template and $(grep -v '^#' "$src/po/LINGUAS" | wc -w) languages complete"
exit "$status"
