#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks of the files that integrate Chipwright into the desktop and the shell, each with the
# tool the distribution checks them with. Exit 77 (skipped) when that tool is missing.
#   packaging_check.sh desktop|appstream|udevadm|man|completion|version|runpath SOURCE_DIR BUILD_DIR PROGRAM_DIR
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
  appstream)
    need appstreamcli
    metainfo=$source/packaging/org.chipwright.chipwright.metainfo.xml
    appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli validate"
    grep -qF "<id>org.chipwright.chipwright</id>" "$metainfo" || fail "component id"
    grep -qF '<launchable type="desktop-id">chipwright.desktop</launchable>' "$metainfo" ||
      fail "the metadata does not launch the desktop entry"
    # The newest release named is the version being built.
    version=$(sed -nE 's/^project\(Chipwright VERSION ([0-9.]+) .*/\1/p' "$source/CMakeLists.txt")
    newest=$(grep -oE '<release version="[^"]+"' "$metainfo" | head -n 1 | cut -d '"' -f 2)
    [ "$newest" = "$version" ] || fail "the newest release in the metadata is $newest, the build is $version"
    ;;
  version)
    # Both programs name their version and the licence, the window without a display.
    version=$(sed -nE 's/^project\(Chipwright VERSION ([0-9.]+) .*/\1/p' "$source/CMakeLists.txt")
    for program in chipwright-cli chipwright; do
      [ -x "$programs/$program" ] || { [ $program = chipwright ] && continue; fail "no $program"; }
      out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$programs/$program" --version) ||
        fail "$program --version failed"
      [ "$(head -n 1 <<<"$out")" = "$program $version" ] || fail "$program --version: $out"
      grep -qx "Copyright (C) 2026 the Chipwright authors" <<<"$out" || fail "$program --version: $out"
      grep -q "^Licence: MIT" <<<"$out" || fail "$program --version names no licence: $out"
    done
    grep -q "^MIT License" "$source/LICENSE" && grep -q "the Chipwright authors" "$source/LICENSE" ||
      fail "LICENSE is not the MIT licence of the Chipwright authors"
    ;;
  runpath)
    need readelf
    # Every program and library of the build finds its libraries relative to itself only: no
    # folder of the build machine, and no empty entry (the loader reads one as the current
    # folder).
    count=0
    for file in "$programs"/*; do
      [ -f "$file" ] && head -c 4 "$file" | grep -q ELF || continue
      count=$((count + 1))
      readelf -d "$file" | grep -q '(RPATH)' && fail "$(basename "$file") has an RPATH"
      runpath=$(readelf -d "$file" | sed -nE 's/.*\(RUNPATH\).*\[(.*)\]/\1/p')
      [ -n "$runpath" ] || continue
      IFS=: read -r -a entries <<<"$runpath:"
      [ "${runpath: -1}" != : ] && [ "${runpath:0:1}" != : ] && [[ $runpath != *::* ]] ||
        fail "$(basename "$file") has an empty search path entry: $runpath"
      for entry in "${entries[@]}"; do
        [[ $entry == '$ORIGIN'* ]] || fail "$(basename "$file") searches $entry"
      done
    done
    [ "$count" -gt 3 ] || fail "only $count programs and libraries in $programs"
    # A program copied alone does not take a library of the same name from the current folder.
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/alone" "$work/here"
    cp "$programs/chipwright-cli" "$work/alone/"
    cp "$programs/libtarvikapi.so" "$work/here/"
    status=0
    (cd "$work/here" && env -u LD_LIBRARY_PATH "$work/alone/chipwright-cli" --version) >/dev/null 2>&1 ||
      status=$?
    [ "$status" -ne 0 ] || fail "a program copied alone loaded a library from the current folder"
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
    for command in parts info read write verify erase blank-check checksum detect adapters; do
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
    expect $'--help\n--json\n--quiet\n--settings\n--version\n-h\n-q\nadapters\nblank-check\nchecksum\ncompletion\ndetect\nerase\ninfo\nparts\nread\nverify\nwrite' chipwright-cli ""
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
