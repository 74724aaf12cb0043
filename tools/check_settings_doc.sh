#!/usr/bin/env bash
# Fails when a settings.ini section or key that the program uses is not described in
# docs/settings.md. The names come from app/SettingsKeys.h, the one place the code takes them
# from: a name ending in "Section" is a section, which the reference shows as [Name]; every other
# name is a key, shown as `Key`. It also fails when the settings store names a key in place
# rather than through that file.
#
#   check_settings_doc.sh [SOURCE_DIR]
set -uo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
keys="$root/app/SettingsKeys.h" doc="$root/docs/settings.md"
failed=0

names="$(sed -n 's/^ *inline constexpr char \([A-Za-z0-9_]*\)\[\] = "\([^"]*\)";.*/\1 \2/p' "$keys")"
if [ "$(wc -l <<<"$names")" -lt 10 ]; then
    echo "FAIL!  found only $(wc -l <<<"$names") names in $keys: has its form changed?"
    exit 1
fi
while read -r name text; do
    if [[ "$name" == *Section ]]; then
        shown="[$text]"
    else
        shown="\`$text\`"
    fi
    if grep -qF -- "$shown" "$doc"; then
        echo "PASS   $shown"
    else
        echo "FAIL!  $shown ($name in app/SettingsKeys.h) is not described in docs/settings.md"
        failed=1
    fi
done <<<"$names"

# A literal key in the store's own reads and writes would bypass the list above.
if in_place="$(grep -nE '(Store\.(value|setValue|hasKey)|\bread|\bwrite|\breadWhole)\((std::string\()?"' \
                   "$root"/app/SettingsStore.cpp "$root"/app/StoredPassword.cpp 2>/dev/null)"; then
    echo "FAIL!  a settings key named in place rather than in app/SettingsKeys.h:"
    sed 's/^/       /' <<<"$in_place"
    failed=1
fi
[ "$failed" -eq 0 ] && echo "every settings.ini name in app/SettingsKeys.h is in docs/settings.md"
exit "$failed"
