# SPDX-License-Identifier: MIT
# bash completion for chipwright-cli, made by "chipwright-cli completion bash" from the
# option tables its --help shows: regenerate it, do not edit it.

_chipwright_cli_words() {
  local word
  for word in $1; do [[ $word == "$cur"* ]] && COMPREPLY+=("$prefix$word"); done
}

_chipwright_cli_parts() {
  local name lower=${cur,,}
  while IFS= read -r name; do
    [[ ${name,,} == "$lower"* ]] && COMPREPLY+=("$prefix$name")
  done < <("$program" parts --names "$cur" 2>/dev/null)
}

_chipwright_cli_files() {
  compopt -o filenames 2>/dev/null
  local file
  while IFS= read -r file; do COMPREPLY+=("$prefix$file"); done < <(compgen -f -- "$cur")
}

_chipwright_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} prefix=""
  local program=${COMP_WORDS[0]} command="" i word
  COMPREPLY=()
  # --opt=value: split at '=' by bash (COMP_WORDBREAKS), or as one word.
  if [[ $cur == "=" ]]; then
    cur=""
  elif [[ $prev == "=" && $COMP_CWORD -ge 2 ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == --*=* ]]; then
    prev=${cur%%=*}
    prefix="$prev="
    cur=${cur#*=}
  fi
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --settings) [[ ${COMP_WORDS[i + 1]} == "=" ]] && ((i++)); ((i++)) ;;
      = | -*) ;;
      *) command=$word; break ;;
    esac
  done
  if [[ -z $command ]]; then
    case $prev in
      --settings) _chipwright_cli_files; return ;;
    esac
    _chipwright_cli_words "parts info read write verify erase detect blank-check checksum adapters completion --settings --quiet -q --json --help -h --version"
    return
  fi
  local options=""
  case $command in
    parts)
      case $prev in
        --settings) _chipwright_cli_files; return ;;
      esac
      options="--names --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || return
      ;;
    info)
      case $prev in
        --manufacturer | -m) :; return ;;
        --custom-spi) :; return ;;
        --custom-i2c) :; return ;;
        --settings) _chipwright_cli_files; return ;;
      esac
      options="--manufacturer -m --custom-spi --custom-i2c --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || { _chipwright_cli_parts; return; }
      ;;
    read)
      case $prev in
        --part | -p) _chipwright_cli_words "auto sfdp"; _chipwright_cli_parts; return ;;
        --save-part) :; return ;;
        --manufacturer | -m) :; return ;;
        --custom-spi) :; return ;;
        --custom-i2c) :; return ;;
        --adapter | -a) _chipwright_cli_words "tarvik tarvik2"; return ;;
        --unit | -u) :; return ;;
        --units) :; return ;;
        --clock | -c) :; return ;;
        --interval) :; return ;;
        --mode) _chipwright_cli_words "single dual quad standard hs ultra"; return ;;
        --voltage) _chipwright_cli_words "1.8 2.5 3.3 5.0"; return ;;
        --supply) _chipwright_cli_words "on off"; return ;;
        --offset) :; return ;;
        --length) :; return ;;
        --format | -f) _chipwright_cli_words "bin ihex srec"; return ;;
        --image) _chipwright_cli_files; return ;;
        --sim-timing) _chipwright_cli_words "instant realistic realistic:"; return ;;
        --sim-chip) _chipwright_cli_words "none"; _chipwright_cli_parts; return ;;
        --capture) _chipwright_cli_files; return ;;
        --log) _chipwright_cli_files; return ;;
        --settings) _chipwright_cli_files; return ;;
      esac
      options="--part -p --save-part --manufacturer -m --custom-spi --custom-i2c --adapter -a --unit -u --units --clock -c --interval --mode --voltage --supply --force-voltage --offset --length --format -f --checksum --twice --simulate --image --sim-timing --sim-chip --capture --log --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || { _chipwright_cli_files; return; }
      ;;
    write)
      case $prev in
        --part | -p) _chipwright_cli_words "auto sfdp"; _chipwright_cli_parts; return ;;
        --save-part) :; return ;;
        --manufacturer | -m) :; return ;;
        --custom-spi) :; return ;;
        --custom-i2c) :; return ;;
        --adapter | -a) _chipwright_cli_words "tarvik tarvik2"; return ;;
        --unit | -u) :; return ;;
        --units) :; return ;;
        --clock | -c) :; return ;;
        --interval) :; return ;;
        --mode) _chipwright_cli_words "single dual quad standard hs ultra"; return ;;
        --voltage) _chipwright_cli_words "1.8 2.5 3.3 5.0"; return ;;
        --supply) _chipwright_cli_words "on off"; return ;;
        --offset) :; return ;;
        --length) :; return ;;
        --format | -f) _chipwright_cli_words "bin ihex srec"; return ;;
        --unit-type) _chipwright_cli_words "SER BER1 BER2"; return ;;
        --range | -r) :; return ;;
        --image) _chipwright_cli_files; return ;;
        --sim-timing) _chipwright_cli_words "instant realistic realistic:"; return ;;
        --sim-chip) _chipwright_cli_words "none"; _chipwright_cli_parts; return ;;
        --capture) _chipwright_cli_files; return ;;
        --log) _chipwright_cli_files; return ;;
        --settings) _chipwright_cli_files; return ;;
      esac
      options="--part -p --save-part --manufacturer -m --custom-spi --custom-i2c --adapter -a --unit -u --units --clock -c --interval --mode --voltage --supply --force-voltage --smart --auto-erase --no-auto-erase --no-verify --offset --length --format -f --checksum --unprotect --force-part --unit-type --range -r --simulate --image --sim-timing --sim-chip --capture --log --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || { _chipwright_cli_files; return; }
      ;;
    verify)
      case $prev in
        --part | -p) _chipwright_cli_words "auto sfdp"; _chipwright_cli_parts; return ;;
        --save-part) :; return ;;
        --manufacturer | -m) :; return ;;
        --custom-spi) :; return ;;
        --custom-i2c) :; return ;;
        --adapter | -a) _chipwright_cli_words "tarvik tarvik2"; return ;;
        --unit | -u) :; return ;;
        --units) :; return ;;
        --clock | -c) :; return ;;
        --interval) :; return ;;
        --mode) _chipwright_cli_words "single dual quad standard hs ultra"; return ;;
        --voltage) _chipwright_cli_words "1.8 2.5 3.3 5.0"; return ;;
        --supply) _chipwright_cli_words "on off"; return ;;
        --offset) :; return ;;
        --length) :; return ;;
        --format | -f) _chipwright_cli_words "bin ihex srec"; return ;;
        --image) _chipwright_cli_files; return ;;
        --sim-timing) _chipwright_cli_words "instant realistic realistic:"; return ;;
        --sim-chip) _chipwright_cli_words "none"; _chipwright_cli_parts; return ;;
        --capture) _chipwright_cli_files; return ;;
        --log) _chipwright_cli_files; return ;;
        --settings) _chipwright_cli_files; return ;;
      esac
      options="--part -p --save-part --manufacturer -m --custom-spi --custom-i2c --adapter -a --unit -u --units --clock -c --interval --mode --voltage --supply --force-voltage --offset --length --format -f --checksum --twice --simulate --image --sim-timing --sim-chip --capture --log --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || { _chipwright_cli_files; return; }
      ;;
    erase)
      case $prev in
        --part | -p) _chipwright_cli_words "auto sfdp"; _chipwright_cli_parts; return ;;
        --save-part) :; return ;;
        --manufacturer | -m) :; return ;;
        --custom-spi) :; return ;;
        --custom-i2c) :; return ;;
        --adapter | -a) _chipwright_cli_words "tarvik tarvik2"; return ;;
        --unit | -u) :; return ;;
        --units) :; return ;;
        --clock | -c) :; return ;;
        --interval) :; return ;;
        --mode) _chipwright_cli_words "single dual quad standard hs ultra"; return ;;
        --voltage) _chipwright_cli_words "1.8 2.5 3.3 5.0"; return ;;
        --supply) _chipwright_cli_words "on off"; return ;;
        --unit-type) _chipwright_cli_words "SER BER1 BER2"; return ;;
        --range | -r) :; return ;;
        --image) _chipwright_cli_files; return ;;
        --sim-timing) _chipwright_cli_words "instant realistic realistic:"; return ;;
        --sim-chip) _chipwright_cli_words "none"; _chipwright_cli_parts; return ;;
        --capture) _chipwright_cli_files; return ;;
        --log) _chipwright_cli_files; return ;;
        --settings) _chipwright_cli_files; return ;;
      esac
      options="--part -p --save-part --manufacturer -m --custom-spi --custom-i2c --adapter -a --unit -u --units --clock -c --interval --mode --voltage --supply --force-voltage --unprotect --force-part --unit-type --range -r --simulate --image --sim-timing --sim-chip --capture --log --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || return
      ;;
    detect)
      case $prev in
        --adapter | -a) _chipwright_cli_words "tarvik tarvik2"; return ;;
        --unit | -u) :; return ;;
        --units) :; return ;;
        --clock | -c) :; return ;;
        --interval) :; return ;;
        --mode) _chipwright_cli_words "single dual quad standard hs ultra"; return ;;
        --voltage) _chipwright_cli_words "1.8 2.5 3.3 5.0"; return ;;
        --supply) _chipwright_cli_words "on off"; return ;;
        --sfdp) _chipwright_cli_files; return ;;
        --image) _chipwright_cli_files; return ;;
        --sim-timing) _chipwright_cli_words "instant realistic realistic:"; return ;;
        --sim-chip) _chipwright_cli_words "none"; _chipwright_cli_parts; return ;;
        --capture) _chipwright_cli_files; return ;;
        --settings) _chipwright_cli_files; return ;;
      esac
      options="--adapter -a --unit -u --units --clock -c --interval --mode --voltage --supply --sfdp --simulate --image --sim-timing --sim-chip --capture --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || return
      ;;
    blank-check)
      case $prev in
        --part | -p) _chipwright_cli_words "auto sfdp"; _chipwright_cli_parts; return ;;
        --save-part) :; return ;;
        --manufacturer | -m) :; return ;;
        --custom-spi) :; return ;;
        --custom-i2c) :; return ;;
        --adapter | -a) _chipwright_cli_words "tarvik tarvik2"; return ;;
        --unit | -u) :; return ;;
        --units) :; return ;;
        --clock | -c) :; return ;;
        --interval) :; return ;;
        --mode) _chipwright_cli_words "single dual quad standard hs ultra"; return ;;
        --voltage) _chipwright_cli_words "1.8 2.5 3.3 5.0"; return ;;
        --supply) _chipwright_cli_words "on off"; return ;;
        --offset) :; return ;;
        --length) :; return ;;
        --image) _chipwright_cli_files; return ;;
        --sim-timing) _chipwright_cli_words "instant realistic realistic:"; return ;;
        --sim-chip) _chipwright_cli_words "none"; _chipwright_cli_parts; return ;;
        --capture) _chipwright_cli_files; return ;;
        --log) _chipwright_cli_files; return ;;
        --settings) _chipwright_cli_files; return ;;
      esac
      options="--part -p --save-part --manufacturer -m --custom-spi --custom-i2c --adapter -a --unit -u --units --clock -c --interval --mode --voltage --supply --force-voltage --offset --length --simulate --image --sim-timing --sim-chip --capture --log --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || return
      ;;
    checksum)
      case $prev in
        --format | -f) _chipwright_cli_words "bin ihex srec"; return ;;
        --offset) :; return ;;
        --length) :; return ;;
        --settings) _chipwright_cli_files; return ;;
      esac
      options="--format -f --offset --length --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || { _chipwright_cli_files; return; }
      ;;
    adapters)
      case $prev in
        --unit | -u) :; return ;;
        --units) :; return ;;
        --settings) _chipwright_cli_files; return ;;
      esac
      options="--simulate --unit -u --units --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || return
      ;;
    completion) [[ $prev == completion ]] && _chipwright_cli_words "bash zsh"; return ;;
  esac
  _chipwright_cli_words "$options"
}

complete -F _chipwright_cli chipwright-cli
