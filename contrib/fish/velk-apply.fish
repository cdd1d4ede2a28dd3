# SPDX-License-Identifier: MIT
# fish completion for velk-apply: the same behaviour as the bash completion.
#
# Completes velk-apply's own options, and after them (after "--", or from the
# first word that is no option) velk's command line as velk's completion does,
# through fish's own "complete -C" on a command line for the velk that
# velk-apply runs: the program beside it, so that the default script is
# velk.ini beside that path.  test_completion.sh checks the options
# against `velk-apply --help`.

# The position in the tokens before the cursor of the first word of velk's
# command line; nothing while velk-apply's options go on.
function __velk_apply_start
    set -l tokens (commandline -opc)
    set -l i 2
    while test $i -le (count $tokens)
        switch $tokens[$i]
            case --
                echo (math $i + 1)
                return
            case --validate --state-dir --root --mode --owner --on-change --format
                set i (math $i + 1)
            case '-*'
            case '*'
                echo $i
                return
        end
        set i (math $i + 1)
    end
end

# True where the word at the cursor belongs to velk's command line.
function __velk_apply_in_velk
    set -l start (__velk_apply_start)
    test -n "$start"; and return 0
    set -l prev (commandline -opc)[-1]
    contains -- $prev --validate --state-dir --root --mode --owner --on-change --format; and return 1
    not string match -q -- '-*' (commandline -ct)
end

function __velk_apply_velk
    set -l tokens (commandline -opc)
    set -l start (__velk_apply_start)
    set -l prog velk
    string match -q '*/*' -- $tokens[1]; and set prog (string replace -r '[^/]*$' velk -- $tokens[1])
    set -l words $prog
    if test -n "$start"; and test $start -le (count $tokens)
        set words $words $tokens[$start..-1]
    end
    complete -C (string join ' ' -- (string escape -- $words) (commandline -ct))
end

set -l own 'not __velk_apply_in_velk'
complete -c velk-apply -f
complete -c velk-apply -n $own -s n -l dry-run -d 'Write nothing and run no command; show the diff'
complete -c velk-apply -n $own -l diff -d 'Show the diff of every file changed'
complete -c velk-apply -n $own -l explain -d 'Name the script line behind each added line of a diff'
complete -c velk-apply -n $own -s b -l backup -d 'Keep replaced or deleted content as NAME.~N~'
complete -c velk-apply -n $own -l validate -x -d 'GLOB=COMMAND that must accept a new file'
complete -c velk-apply -n $own -l state-dir -x -a '(__fish_complete_directories (commandline -ct) "")' \
    -d 'Keep the run\'s journal in DIR'
complete -c velk-apply -n $own -l root -x -a '(__fish_complete_directories (commandline -ct) "")' \
    -d 'Write every output below DIR'
complete -c velk-apply -n $own -l parents -d 'Make the missing directories of an output file'
complete -c velk-apply -n $own -l mode -x -d 'GLOB=MODE for matching files'
complete -c velk-apply -n $own -l owner -x -d 'GLOB=USER[:GROUP] for matching files'
complete -c velk-apply -n $own -l on-change -x -d 'GLOB=COMMAND run once after a change'
complete -c velk-apply -n $own -l run-captures -d 'With -n: run #RDRUN all the same'
complete -c velk-apply -n $own -l format -x -a 'text json' -d 'The report as text or json'
complete -c velk-apply -n $own -s h -l help -d 'Show the help and exit'
complete -c velk-apply -n $own -s V -l version -d 'Show the version and exit'
complete -c velk-apply -n __velk_apply_in_velk -a '(__velk_apply_velk)'
