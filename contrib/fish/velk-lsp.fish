# SPDX-License-Identifier: MIT
# fish completion for velk-lsp: the same behaviour as the bash completion.
#
# Completes the options, and a file name for the value of --log.

complete -c velk-lsp -f
complete -c velk-lsp -l stdio -d 'Talk the protocol on standard input and output'
complete -c velk-lsp -l log -r -F -d 'Write a log to FILE'
complete -c velk-lsp -s h -l help -d 'Show the help and exit'
complete -c velk-lsp -s V -l version -d 'Show the version and exit'
