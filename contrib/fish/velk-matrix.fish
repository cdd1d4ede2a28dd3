# SPDX-License-Identifier: MIT
# fish completion for velk-matrix: the same behaviour as the bash completion.
#
# Completes the options (the list of velk-matrix --help), the values of
# --format, --env and --shard, the selection names of the -s file for
# --accept, and file names for the script and for the options that take a
# file or a directory.

# The names of the last selections file on the line: the first word of each
# line that is no comment nor blank.
function __velk_matrix_selections
    set -l tokens (commandline -opc)
    set -l file ''
    set -l i 2
    while test $i -le (count $tokens)
        switch $tokens[$i]
            case -s --selections
                set i (math $i + 1)
                test $i -le (count $tokens); and set file $tokens[$i]
            case '--selections=*'
                set file (string replace -- --selections= '' $tokens[$i])
            case '-s?*'
                set file (string sub -s 3 -- $tokens[$i])
        end
        set i (math $i + 1)
    end
    test -f "$file" -a -r "$file"; or return
    awk '{ sub(/#.*/, "") } NF { print $1 }' $file 2>/dev/null
end

complete -c velk-matrix -s s -l selections -r -F -d 'The selections, one a line'
complete -c velk-matrix -s o -l output -x -a '(__fish_complete_directories (commandline -ct) "")' \
    -d 'The output tree'
complete -c velk-matrix -s j -l jobs -x -d 'Run N selections at a time'
complete -c velk-matrix -l run-commands -d 'Run #RUN and #RDRUN'
complete -c velk-matrix -l run-captures -d 'Run #RDRUN all the same'
complete -c velk-matrix -l check -x -a '(__fish_complete_directories (commandline -ct) "")' \
    -d 'Compare every selection with a stored snapshot'
complete -c velk-matrix -l update -x -a '(__fish_complete_directories (commandline -ct) "")' \
    -d 'Write the snapshot from this run'
# K/N is the user's; auto takes the shard from the CI's variables.
complete -c velk-matrix -l shard -x -a auto -d 'Run every N-th selection from the K-th on'
complete -c velk-matrix -l format -x -a 'text json' -d 'The report as text or json'
complete -c velk-matrix -l coverage -d 'List the selections that emit each line'
complete -c velk-matrix -l explain -x -d 'Name the script line behind FILE:LINE'
complete -c velk-matrix -l html -r -F -d 'Write the report as one page to FILE'
complete -c velk-matrix -l redact -x -d 'Hide what matches GLOB'
complete -c velk-matrix -l accept -x -a '(__velk_matrix_selections)' -d 'Accept the selection NAME'
complete -c velk-matrix -l env -x -a 'clean inherit' -d 'The environment of the runs'
complete -c velk-matrix -s h -l help -d 'Print the help and exit'
complete -c velk-matrix -s V -l version -d 'Print the version and exit'
