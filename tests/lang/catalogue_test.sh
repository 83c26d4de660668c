#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/catalogues check on the tree as it is, and on copies with one fault each: a text
# without an entry, an entry without its text, a Japanese text changed in the code, and a
# Japanese text the Japanese catalogue shows otherwise. Each fault must fail the check.
set -euo pipefail
source_dir=$1
check=$source_dir/scripts/catalogues
"$check" check "$source_dir" || { echo "FAIL: the catalogues of the tree do not match its texts" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fresh_copy() {
  rm -rf "$work/tree" && mkdir "$work/tree"
  for folder in platform model flows control cli gui dialogs python lang; do
    cp -r "$source_dir/$folder" "$work/tree/"
  done
}
expect_failure() {
  if "$check" check "$work/tree" 2>"$work/why"; then
    echo "FAIL: the check passed although $1" >&2; exit 1
  fi
  grep -q "$2" "$work/why" || { echo "FAIL: $1, but the check said:" >&2; cat "$work/why" >&2; exit 1; }
  echo "ok: $1"
}

fresh_copy
# A new text in the code that no catalogue has.
sed -i 's|Tr("the status register could not be read")|Tr("the status register could not be read back")|' "$work/tree/flows/Jobs.cpp"
grep -q 'could not be read back' "$work/tree/flows/Jobs.cpp"
expect_failure "a text of the code has no entry" "without an entry"

fresh_copy
# A Japanese text of the code changed by one character.
sed -i 's|N_("デバイスが接続されていません。")|N_("デバイスが接続されていません")|' "$work/tree/model/ResultCode.cpp"
grep -q '"デバイスが接続されていません")' "$work/tree/model/ResultCode.cpp"
expect_failure "a Japanese text of the code changed" "no longer has"

# Replaces the one entry "msgid OLD" of a catalogue of the copy: replace_entry FILE MSGID OLDSTR NEWSTR
replace_entry() {
  python3 - "$work/tree/lang/$1" "$2" "$3" "$4" <<'PY'
import sys
path, msgid, old, new = sys.argv[1:]
text = open(path, encoding='utf-8').read()
entry = f'msgid "{msgid}"\nmsgstr "{old}"'
assert text.count(entry) == 1, entry
open(path, 'w', encoding='utf-8').write(text.replace(entry, f'msgid "{msgid}"\nmsgstr "{new}"'))
PY
}

fresh_copy
# The Japanese catalogue shows an original text otherwise.
replace_entry ja.po 消去終了 消去終了 消去完了
expect_failure "the Japanese catalogue changes an original text" "is shown as"

fresh_copy
# An entry of the English catalogue left untranslated.
replace_entry en.po 消去終了 "Erase done" ""
expect_failure "an English entry is empty" "untranslated"
fresh_copy
# The window's Japanese catalogue shows an original text otherwise.
sed -i 's|<translation>読み出し</translation>|<translation>読込み</translation>|' "$work/tree/lang/chipwright_ja.ts"
grep -q '<translation>読込み</translation>' "$work/tree/lang/chipwright_ja.ts"
expect_failure "the window's Japanese catalogue changes an original text" "is shown as"

fresh_copy
# A window text without its translation.
sed -i 's|QT_TR_NOOP("終了(&X)")|QT_TR_NOOP("終了する(\&X)")|' "$work/tree/gui/ChipwrightDlg.cpp"
grep -q '終了する' "$work/tree/gui/ChipwrightDlg.cpp"
expect_failure "a window text has no translation" "not the texts of the window"
echo "catalogue check: all faults found"
