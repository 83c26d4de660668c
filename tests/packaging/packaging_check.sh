#!/usr/bin/env bash
# Checks of the files that integrate Chipwright into the desktop and the shell, each with the
# tool the distribution checks them with. Exit 77 (skipped) when that tool is missing.
#   packaging_check.sh desktop|udevadm|man|completion SOURCE_DIR BUILD_DIR PROGRAM_DIR
set -euo pipefail
check=$1 source=$2 build=$3 programs=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null || { echo "skipped: no $1"; exit 77; }; }

case $check in
  desktop)
    need desktop-file-validate
    out=$(desktop-file-validate "$source/packaging/chipwright.desktop" 2>&1) || fail "$out"
    [ -z "$out" ] || fail "desktop-file-validate: $out"
    grep -qx "Icon=chipwright" "$source/packaging/chipwright.desktop" || fail "icon name"
    grep -q "<svg" "$source/packaging/chipwright.svg" || fail "no icon"
    ;;
  udevadm)
    need udevadm
    udevadm verify --help >/dev/null 2>&1 || { echo "skipped: udevadm has no verify"; exit 77; }
    udevadm verify "$source/packaging/70-chipwright.rules" || fail "udevadm verify"
    ;;
  man)
    need man
    for page in chipwright-cli chipwright; do
      out=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$build/packaging/$page.1" 2>&1 >/dev/null) ||
        fail "man $page: $out"
      [ -z "$out" ] || fail "man --warnings $page: $out"
    done
    # The page names every command and every option the program's own help lists.
    page=$(MANWIDTH=200 man -E UTF-8 -l "$build/packaging/chipwright-cli.1" 2>/dev/null)
    for command in parts info read write verify erase blank-check checksum detect; do
      grep -qE "^ +$command( |$)" <<<"$page" || fail "the manual page has no command $command"
      for option in $("$programs/chipwright-cli" "$command" --help | grep -oE -- '--[a-z0-9-]+' | sort -u); do
        grep -qF -- "$option" <<<"$page" || fail "the manual page does not describe $command $option"
      done
    done
    ;;
  completion)
    # shellcheck disable=SC1091
    source "$source/packaging/chipwright-cli.bash"
    complete -p chipwright-cli >/dev/null || fail "no completion registered"
    export PATH="$programs:$PATH"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cd "$work"
    touch image-one.bin image-two.bin other.txt
    # complete WORDS... : COMPREPLY for the last word, one a line, sorted.
    complete_words() {
      COMP_WORDS=("$@")
      COMP_CWORD=$(($# - 1))
      COMPREPLY=()
      _chipwright_cli
      printf '%s\n' "${COMPREPLY[@]}" | sort -u | sed '/^$/d'
    }
    expect() {  # expect "WANTED LINES" WORDS...
      local wanted=$1
      shift
      local got
      got=$(complete_words "$@")
      [ "$got" = "$wanted" ] || fail "completing '$*': got [$got], wanted [$wanted]"
    }
    contains() {  # contains WORD WORDS...
      local word=$1
      shift
      complete_words "$@" | grep -qxF -- "$word" || fail "completing '$*' does not offer $word"
    }
    expect $'--help\n--version\nblank-check\nchecksum\ndetect\nerase\ninfo\nparts\nread\nverify\nwrite' chipwright-cli ""
    contains "auto" chipwright-cli read x.bin --part a
    expect $'bin\nihex\nsrec' chipwright-cli read x.hex --format ""
    expect "write" chipwright-cli wr
    expect "--auto-erase" chipwright-cli write x.bin --au
    expect "--image" chipwright-cli read dump.bin --ima
    contains "--names" chipwright-cli parts --
    expect $'BER1\nBER2\nSER' chipwright-cli erase --unit-type ""
    expect $'tarvik\ntarvik2' chipwright-cli read --adapter ""
    expect $'off\non' chipwright-cli erase --supply ""
    expect $'image-one.bin\nimage-two.bin' chipwright-cli write --part W25Q32JV-IQ image-
    expect "" chipwright-cli read --clock ""
    # Part names come from the database, in any letter case.
    contains "W25Q32JV-IQ" chipwright-cli write x.bin --part W25Q32J
    contains "W25Q32JV-IQ" chipwright-cli write x.bin --part w25q32j
    contains "24LC256" chipwright-cli info 24LC25
    for name in $(complete_words chipwright-cli read -p W25Q32); do
      [[ ${name,,} == w25q32* ]] || fail "part name $name does not start as typed"
    done
    ;;
  *) fail "unknown check $check" ;;
esac
echo "$check: passed"
