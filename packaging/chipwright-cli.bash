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

# The value of the option $1; false when $1 takes none.
_chipwright_cli_value() {
  case $1 in
    --settings) _chipwright_cli_files; return 0 ;;
    --manufacturer | -m) :; return 0 ;;
    --custom-spi) :; return 0 ;;
    --custom-i2c) :; return 0 ;;
    --part | -p) _chipwright_cli_words "auto sfdp"; _chipwright_cli_parts; return 0 ;;
    --save-part) :; return 0 ;;
    --adapter | -a) _chipwright_cli_words "tarvik tarvik2"; return 0 ;;
    --unit | -u) :; return 0 ;;
    --units) :; return 0 ;;
    --clock | -c) :; return 0 ;;
    --interval) :; return 0 ;;
    --mode) _chipwright_cli_words "single dual quad standard hs ultra"; return 0 ;;
    --voltage) _chipwright_cli_words "1.8 2.5 3.3 5.0"; return 0 ;;
    --supply) _chipwright_cli_words "on off"; return 0 ;;
    --offset) :; return 0 ;;
    --length) :; return 0 ;;
    --format | -f) _chipwright_cli_words "bin ihex srec"; return 0 ;;
    --image) _chipwright_cli_files; return 0 ;;
    --sim-timing) _chipwright_cli_words "instant realistic realistic:"; return 0 ;;
    --sim-chip) _chipwright_cli_words "none"; _chipwright_cli_parts; return 0 ;;
    --capture) _chipwright_cli_files; return 0 ;;
    --log) _chipwright_cli_files; return 0 ;;
    --unit-type) _chipwright_cli_words "SER BER1 BER2"; return 0 ;;
    --range | -r) :; return 0 ;;
    --sfdp) _chipwright_cli_files; return 0 ;;
  esac
  return 1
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
    [[ " --settings " == *" $prev "* ]] && _chipwright_cli_value "$prev" && return
    _chipwright_cli_words "parts info read write verify erase detect blank-check checksum adapters completion --settings --quiet -q --json --help -h --version"
    return
  fi
  local options=""
  case $command in
    parts)
      [[ " --settings " == *" $prev "* ]] && _chipwright_cli_value "$prev" && return
      options="--names --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || return
      ;;
    info)
      [[ " --manufacturer -m --custom-spi --custom-i2c --settings " == *" $prev "* ]] && _chipwright_cli_value "$prev" && return
      options="--manufacturer -m --custom-spi --custom-i2c --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || { _chipwright_cli_parts; return; }
      ;;
    read)
      [[ " --part -p --save-part --manufacturer -m --custom-spi --custom-i2c --adapter -a --unit -u --units --clock -c --interval --mode --voltage --supply --offset --length --format -f --image --sim-timing --sim-chip --capture --log --settings " == *" $prev "* ]] && _chipwright_cli_value "$prev" && return
      options="--part -p --save-part --manufacturer -m --custom-spi --custom-i2c --adapter -a --unit -u --units --clock -c --interval --mode --voltage --supply --force-voltage --offset --length --format -f --checksum --twice --simulate --image --sim-timing --sim-chip --capture --log --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || { _chipwright_cli_files; return; }
      ;;
    write)
      [[ " --part -p --save-part --manufacturer -m --custom-spi --custom-i2c --adapter -a --unit -u --units --clock -c --interval --mode --voltage --supply --offset --length --format -f --unit-type --range -r --image --sim-timing --sim-chip --capture --log --settings " == *" $prev "* ]] && _chipwright_cli_value "$prev" && return
      options="--part -p --save-part --manufacturer -m --custom-spi --custom-i2c --adapter -a --unit -u --units --clock -c --interval --mode --voltage --supply --force-voltage --smart --auto-erase --no-auto-erase --no-verify --offset --length --format -f --checksum --unprotect --force-part --unit-type --range -r --simulate --image --sim-timing --sim-chip --capture --log --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || { _chipwright_cli_files; return; }
      ;;
    verify)
      [[ " --part -p --save-part --manufacturer -m --custom-spi --custom-i2c --adapter -a --unit -u --units --clock -c --interval --mode --voltage --supply --offset --length --format -f --image --sim-timing --sim-chip --capture --log --settings " == *" $prev "* ]] && _chipwright_cli_value "$prev" && return
      options="--part -p --save-part --manufacturer -m --custom-spi --custom-i2c --adapter -a --unit -u --units --clock -c --interval --mode --voltage --supply --force-voltage --offset --length --format -f --checksum --twice --simulate --image --sim-timing --sim-chip --capture --log --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || { _chipwright_cli_files; return; }
      ;;
    erase)
      [[ " --part -p --save-part --manufacturer -m --custom-spi --custom-i2c --adapter -a --unit -u --units --clock -c --interval --mode --voltage --supply --unit-type --range -r --image --sim-timing --sim-chip --capture --log --settings " == *" $prev "* ]] && _chipwright_cli_value "$prev" && return
      options="--part -p --save-part --manufacturer -m --custom-spi --custom-i2c --adapter -a --unit -u --units --clock -c --interval --mode --voltage --supply --force-voltage --unprotect --force-part --unit-type --range -r --simulate --image --sim-timing --sim-chip --capture --log --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || return
      ;;
    detect)
      [[ " --adapter -a --unit -u --units --clock -c --interval --mode --voltage --supply --sfdp --image --sim-timing --sim-chip --capture --settings " == *" $prev "* ]] && _chipwright_cli_value "$prev" && return
      options="--adapter -a --unit -u --units --clock -c --interval --mode --voltage --supply --sfdp --simulate --image --sim-timing --sim-chip --capture --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || return
      ;;
    blank-check)
      [[ " --part -p --save-part --manufacturer -m --custom-spi --custom-i2c --adapter -a --unit -u --units --clock -c --interval --mode --voltage --supply --offset --length --image --sim-timing --sim-chip --capture --log --settings " == *" $prev "* ]] && _chipwright_cli_value "$prev" && return
      options="--part -p --save-part --manufacturer -m --custom-spi --custom-i2c --adapter -a --unit -u --units --clock -c --interval --mode --voltage --supply --force-voltage --offset --length --simulate --image --sim-timing --sim-chip --capture --log --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || return
      ;;
    checksum)
      [[ " --format -f --offset --length --settings " == *" $prev "* ]] && _chipwright_cli_value "$prev" && return
      options="--format -f --offset --length --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || { _chipwright_cli_files; return; }
      ;;
    adapters)
      [[ " --unit -u --units --settings " == *" $prev "* ]] && _chipwright_cli_value "$prev" && return
      options="--simulate --unit -u --units --settings --quiet -q --json --help -h"
      [[ $cur == -* ]] || return
      ;;
    completion) [[ $prev == completion ]] && _chipwright_cli_words "bash zsh"; return ;;
  esac
  _chipwright_cli_words "$options"
}

complete -F _chipwright_cli chipwright-cli
