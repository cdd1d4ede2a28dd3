# SPDX-License-Identifier: MIT
# fish completion for velk-lint: the same behaviour as the bash completion.
#
# Completes the options and their values (the codes of --disable from
# `velk-lint --list-codes`, after the last comma of a list), the script (any
# file), and after it the switch and configuration names (with their ! forms)
# that the script defines with #SWITCH and #CONFIG, as a selection would name
# them.

# The script: the first word before the cursor that is no option (nor an
# option's value); false while there is none.
function __velk_lint_script
    set -l tokens (commandline -opc)
    set -l i 2
    while test $i -le (count $tokens)
        switch $tokens[$i]
            case -f -S -e -P -d --format --severity --env --prefix --disable
                set i (math $i + 1)
            case '-*'
            case '*'
                echo $tokens[$i]
                return 0
        end
        set i (math $i + 1)
    end
    return 1
end

function __velk_lint_names
    set -l script (__velk_lint_script); or return
    test -r "$script"; or set script $script.ini
    test -r "$script"; or return
    for name in (sed -n 's/^#[Ss][Ww][Ii][Tt][Cc][Hh][ \t][ \t]*!*\([^ \t]*\).*/\1/p;s/^#[Cc][Oo][Nn][Ff][Ii][Gg][ \t][ \t]*!*\([^ \t]*\).*/\1/p' $script 2>/dev/null | tr '[:upper:]' '[:lower:]')
        echo $name
        echo !$name
    end
end

# The codes, each after the codes already typed in the list.
function __velk_lint_codes
    set -l value (string replace -r '^(--disable=|-d)' '' -- (commandline -ct))
    # An empty list, not an empty string, would swallow every code below.
    set -l lead (string match -r '^.*,' -- $value); or set lead ''
    set -l prog (commandline -opc)[1]
    for code in ($prog --list-codes 2>/dev/null | string replace -r ' .*' '')
        echo $lead$code
    end
end

complete -c velk-lint -f
complete -c velk-lint -n 'not __velk_lint_script' -F
complete -c velk-lint -n __velk_lint_script -a '(__velk_lint_names)'
complete -c velk-lint -s f -l format -x -a 'gcc velk json sarif' -d 'The format of the findings'
complete -c velk-lint -s S -l severity -x -a 'error warning info style' \
    -d 'Exit 1 for findings at or above LEVEL'
complete -c velk-lint -s e -l env -x -a 'clean inherit' -d 'What answers %NAME%'
complete -c velk-lint -s P -l prefix -x -a '(__fish_complete_directories (commandline -ct) "")' \
    -d 'The path prefix a run gets with velk\'s -P'
complete -c velk-lint -s q -l quiet -d 'Print only the findings at or above the severity'
complete -c velk-lint -s d -l disable -x -a '(__velk_lint_codes)' -d 'Report none of these codes'
complete -c velk-lint -s n -l no-config -d 'Read no .velk-lint file'
complete -c velk-lint -s L -l list-codes -d 'List every code'
complete -c velk-lint -s h -l help -d 'Show the help and exit'
complete -c velk-lint -s V -l version -d 'Show the version and exit'
