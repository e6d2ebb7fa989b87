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
    --protocol)
        COMPREPLY=($(compgen -W "auto rfc2217 raw" -- "$current")); return ;;
    --format)
        COMPREPLY=($(compgen -W "8N1 8E1 8O1 7E1 7O1" -- "$current")); return ;;
    --closing-wait)
        COMPREPLY=($(compgen -W "none infinite" -- "$current")); return ;;
    --tls)
        COMPREPLY=($(compgen -W "on off" -- "$current")); return ;;
    --kind)
        COMPREPLY=($(compgen -W "auto device pty" -- "$current")); return ;;
    --tls-ca|--tls-cert|--tls-key)
        COMPREPLY=($(compgen -f -- "$current")); return ;;
    --seconds|--keep-alive|--range|--receive-buffer|--hold|--tls-pin|--tls-name)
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
            COMPREPLY=($(compgen -W "set show delete trust --help" -- "$current"))
        elif [ "$word" -ge 4 ] && [ "${COMP_WORDS[first+1]}" = set ] && [[ $current == -* ]]; then
            # --notify and --keep-alive belong to a mapping: ADDRESS SERIAL_PORT come first.
            local mapping=
            [[ ${COMP_WORDS[first+3]} != -* ]] && [ "$word" -ge 6 ] && mapping="--notify --keep-alive"
            COMPREPLY=($(compgen -W "$mapping --protocol --format --hold --closing-wait --kind --tls --tls-pin
                                     --tls-ca --tls-name --tls-cert --tls-key --help" -- "$current"))
        elif [ "$word" -eq 4 ] && [ "${COMP_WORDS[first+1]}" = show ]; then
            COMPREPLY=($(compgen -W "--json --help" -- "$current"))
        elif [ "$word" -eq 4 ] && [ "${COMP_WORDS[first+1]}" = trust ]; then
            COMPREPLY=($(compgen -W "--yes --help" -- "$current"))
        elif [[ $current == -* ]]; then
            COMPREPLY=($(compgen -W "--help" -- "$current"))
        fi ;;
    esac
}
complete -F _mavo mavo
