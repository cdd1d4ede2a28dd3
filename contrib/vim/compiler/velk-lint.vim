" SPDX-License-Identifier: MIT
" Vim compiler file
" Compiler:	velk-lint (checker of velk scripts)
"
" :make runs velk-lint on the current script; arguments given to :make follow
" it, e.g. ":make lan" to check a selection too.  Findings, in gcc's form
"   FILE:LINE:COLUMN: error: MESSAGE [VLnnn]      (and warning, note)
" land in the quickfix list as errors, warnings and notes, at their column.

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
      \%f:%l:%c:\ %trror:\ %m,
      \%f:%l:%c:\ %tarning:\ %m,
      \%f:%l:%c:\ %tote:\ %m,
      \%-G%.%#

let &cpo = s:cpo_save
unlet s:cpo_save
