" SPDX-License-Identifier: MIT
" Vim compiler file
" Compiler:	velk-lint (checker of velk scripts)
"
" :make runs velk-lint on the current script; arguments given to :make follow
" it, e.g. ":make lan" to check a selection too.  Findings
"   NAME(LINE): error VLnnn: MESSAGE      (and warning, info, style)
" land in the quickfix list as errors, warnings, notes and plain entries.

if exists("current_compiler")
  finish
endif
let current_compiler = "velk-lint"

if exists(":CompilerSet") != 2
  command -nargs=* CompilerSet setlocal <args>
endif

let s:cpo_save = &cpo
set cpo&vim

CompilerSet makeprg=velk-lint\ %:S

CompilerSet errorformat=
      \%f(%l):\ %trror\ %m,
      \%f(%l):\ %tarning\ %m,
      \%f(%l):\ %tnfo\ %m,
      \%f(%l):\ style\ %m,
      \%-G%.%#

let &cpo = s:cpo_save
unlet s:cpo_save
