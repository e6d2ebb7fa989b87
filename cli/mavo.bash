# bash completion for mavo
_mavo()
{
    local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]}
    # "--lang LANGUAGE" may come before the command; words count from the command.
    local first=1
    [ "${COMP_WORDS[1]}" = --lang ] && first=3
    case "$previous" in
    --lang)
        COMPREPLY=($(compgen -W "zh en" -- "$current")); return ;;
    --interface)
        COMPREPLY=($(compgen -W "$(ls /sys/class/net 2>/dev/null)" -- "$current")); return ;;
    --notify)
        COMPREPLY=($(compgen -W "none instant periodic" -- "$current")); return ;;
    --time)
        COMPREPLY=($(compgen -W "clock relative delta" -- "$current")); return ;;
    --seconds|--keep-alive|--range|--receive-buffer)
        return ;;
    esac
    local word=$((COMP_CWORD - first + 1))
    if [ "$word" -eq 1 ]; then
        local options="--help --version"
        [ "$first" -eq 1 ] && options="$options --lang"
        COMPREPLY=($(compgen -W "scan temp-ip ports port monitor $options" -- "$current"))
        return
    fi
    # --help (or -h) anywhere after a command: that command's help.
    case "${COMP_WORDS[first]}" in
    scan) COMPREPLY=($(compgen -W "--json --csv --seconds --interface --range --receive-buffer --help" -- "$current")) ;;
    temp-ip) [[ $current == -* ]] && COMPREPLY=($(compgen -W "--help" -- "$current")) ;;
    ports)
        if [ "$word" -eq 2 ]; then
            COMPREPLY=($(compgen -W "export apply --json --help" -- "$current"))
        elif [ "${COMP_WORDS[first+1]}" = apply ]; then
            case "$current" in
            -*) COMPREPLY=($(compgen -W "--dry-run --prune --help" -- "$current")) ;;
            *) COMPREPLY=($(compgen -f -- "$current")) ;;
            esac
        fi ;;
    monitor) COMPREPLY=($(compgen -W "--json --modbus --time --help" -- "$current")) ;;
    port)
        if [ "$word" -eq 2 ]; then
            COMPREPLY=($(compgen -W "set delete trust --help" -- "$current"))
        elif [ "$word" -ge 5 ] && [ "${COMP_WORDS[first+1]}" = set ]; then
            COMPREPLY=($(compgen -W "--notify --keep-alive --help" -- "$current"))
        elif [ "$word" -eq 4 ] && [ "${COMP_WORDS[first+1]}" = trust ]; then
            COMPREPLY=($(compgen -W "--yes --help" -- "$current"))
        elif [[ $current == -* ]]; then
            COMPREPLY=($(compgen -W "--help" -- "$current"))
        fi ;;
    esac
}
complete -F _mavo mavo
