# bash completion for mavo
_mavo()
{
    local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]}
    case "$previous" in
    --interface)
        COMPREPLY=($(compgen -W "$(ls /sys/class/net 2>/dev/null)" -- "$current")); return ;;
    --notify)
        COMPREPLY=($(compgen -W "none instant periodic" -- "$current")); return ;;
    --seconds|--keep-alive|--range)
        return ;;
    esac
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "scan temp-ip ports port --help --version" -- "$current"))
        return
    fi
    case "${COMP_WORDS[1]}" in
    scan) COMPREPLY=($(compgen -W "--json --csv --seconds --interface --range --help" -- "$current")) ;;
    ports) COMPREPLY=($(compgen -W "--json --help" -- "$current")) ;;
    port)
        if [ "$COMP_CWORD" -eq 2 ]; then
            COMPREPLY=($(compgen -W "set delete --help" -- "$current"))
        elif [ "$COMP_CWORD" -ge 5 ] && [ "${COMP_WORDS[2]}" = set ]; then
            COMPREPLY=($(compgen -W "--notify --keep-alive" -- "$current"))
        fi ;;
    esac
}
complete -F _mavo mavo
