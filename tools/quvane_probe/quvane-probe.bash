# bash completion for quvane-probe: its commands, each command's options and
# the values of those that take a name from a list; file names for FILE and PATH.

_quvane_probe() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local common="-L --library -h --help -V --version"
  local command="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      info|latency|trace|sync|log|help) command=${COMP_WORDS[i]}; break ;;
      -L|--library) ((i++)) ;;
    esac
  done
  case $prev in
    -L|--library|--histfile|--svg|--json|-o|--out|--codes)
      [[ ($command == info || $command == sync) && $prev == --json ]] || { COMPREPLY=($(compgen -f -- "$cur")); return; } ;;
    -w|--wait) COMPREPLY=($(compgen -W "next-multiple-us next-multiple-clocks until-us micro-seconds" -- "$cur")); return ;;
    -M|--mode) COMPREPLY=($(compgen -W "sleep event" -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W "text chrome perfetto" -- "$cur")); return ;;
    --source) COMPREPLY=($(compgen -W "realtime tai" -- "$cur") $(compgen -G "/dev/ptp*" -- "$cur")); return ;;
    -i|--period|-l|--periods|--iterations|-D|--duration|-t|--threads|-p|--priority|-a|--affinity|--histogram|--interval) return ;;
  esac
  local options
  case $command in
    "") COMPREPLY=($(compgen -W "info latency trace sync log help $common" -- "$cur")); return ;;
    info) options="--json" ;;
    latency) options="-w --wait -M --mode -i --period -l --periods -D --duration -t --threads -p --priority
                      -m --mlock -a --affinity -q --quiet --histogram --histfile --svg --json" ;;
    trace) options="-t --threads -l --iterations -i --period -o --out" ;;
    sync) options="--source -D --duration --json" ;;
    log) options="--format --codes -f --follow --interval -D --duration"
         [[ $cur == -* ]] || { COMPREPLY=($(compgen -f -- "$cur")); return; } ;;
    help) return ;;
  esac
  COMPREPLY=($(compgen -W "$options $common" -- "$cur"))
}
complete -F _quvane_probe quvane-probe
