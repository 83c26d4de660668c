# SPDX-License-Identifier: MIT
# bash completion for chipwright-cli: commands, the options of each command (from its own
# --help, so they never go out of date), the values of the options that take a fixed set,
# part names from the device database the program itself finds, and files.

_chipwright_cli_part_names() {
  local program=$1 typed=$2 name
  local lower=${typed,,}
  while IFS= read -r name; do
    [[ ${name,,} == "$lower"* ]] && COMPREPLY+=("$name")
  done < <("$program" parts --names "$typed" 2>/dev/null)
}

_chipwright_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local program=${COMP_WORDS[0]}
  local commands="parts info read write verify erase blank-check checksum detect"
  local command="" i
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      parts | info | read | write | verify | erase | blank-check | checksum | detect)
        command=${COMP_WORDS[i]}
        break
        ;;
    esac
  done
  if [[ -z $command ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
    return
  fi

  case $prev in
    -p | --part)
      [[ auto == "$cur"* ]] && COMPREPLY+=(auto)
      _chipwright_cli_part_names "$program" "$cur"
      return
      ;;
    -a | --adapter) mapfile -t COMPREPLY < <(compgen -W "tarvik tarvik2" -- "$cur"); return ;;
    --mode) mapfile -t COMPREPLY < <(compgen -W "single dual quad standard hs ultra" -- "$cur"); return ;;
    --voltage) mapfile -t COMPREPLY < <(compgen -W "1.8 2.5 3.3 5.0" -- "$cur"); return ;;
    --supply) mapfile -t COMPREPLY < <(compgen -W "on off" -- "$cur"); return ;;
    --unit-type) mapfile -t COMPREPLY < <(compgen -W "SER BER1 BER2" -- "$cur"); return ;;
    -f | --format) mapfile -t COMPREPLY < <(compgen -W "bin ihex srec" -- "$cur"); return ;;
    --sim-timing) mapfile -t COMPREPLY < <(compgen -W "instant realistic" -- "$cur"); return ;;
    --sim-chip)
      [[ none == "$cur"* ]] && COMPREPLY+=(none)
      _chipwright_cli_part_names "$program" "$cur"
      return
      ;;
    --settings | --image | --capture)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    -m | --manufacturer | --custom-spi | --custom-i2c | -u | --unit | --units | -c | --clock | \
      --interval | -r | --range | --offset | --length)
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    local options
    options=$("$program" "$command" --help 2>/dev/null | grep -o -- '--[a-z0-9][a-z0-9-]*' | sort -u)
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return
  fi
  case $command in
    info) _chipwright_cli_part_names "$program" "$cur" ;;
    read | write | verify | checksum)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
  esac
}

complete -F _chipwright_cli chipwright-cli
