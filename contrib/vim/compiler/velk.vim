" SPDX-License-Identifier: MIT
" Vim compiler file
" Compiler:	velk (configuration file generator)
"
" :make runs velk on the current script; arguments given to :make follow it,
" e.g. ":make lan" or ":make -v laptop".  velk uses the last -f it is given,
" so ":make -fother.ini" runs another script.  Errors and warnings
"   Error at NAME(LINE): MESSAGE
"   Warning at NAME(LINE): MESSAGE
" land in the quickfix list.  Those reported before a script is open, or after
" its last line, read "?(LINE)" and name no file; Vim files them under the
" current buffer, the script that :make ran.

if exists("current_compiler")
  finish
endif
let current_compiler = "velk"

if exists(":CompilerSet") != 2
  command -nargs=* CompilerSet setlocal <args>
endif

let s:cpo_save = &cpo
set cpo&vim

CompilerSet makeprg=velk\ -f%:S

CompilerSet errorformat=
      \%trror\ at\ ?(%l):\ %m,
      \%tarning\ at\ ?(%l):\ %m,
      \%trror\ at\ %f(%l):\ %m,
      \%tarning\ at\ %f(%l):\ %m,
      \%-G%.%#

let &cpo = s:cpo_save
unlet s:cpo_save
