" SPDX-License-Identifier: MIT
" Vim syntax file
" Language:	velk script (configuration file generator)
" Filenames:	*.velk, and velk scripts named *.ini (see ftdetect/velk.vim)
"
" The margin (the expression area of text lines) is 8 columns wide unless
" the buffer holds a "#MARGIN n" line, whose first occurrence sets it; set
" b:velk_margin or g:velk_margin to force a width.  The width is read again
" when the buffer is written.

if exists("b:current_syntax")
  finish
endif

let s:cpo_save = &cpo
set cpo&vim

" Width of the margin for this buffer.
function! s:VelkMargin() abort
  if exists('b:velk_margin')
    return b:velk_margin
  endif
  if exists('g:velk_margin')
    return g:velk_margin
  endif
  let pat = '\c^#MARGIN\s\+\(\d\+\)'
  let idx = match(getline(1, '$'), pat)
  if idx >= 0
    return str2nr(matchlist(getline(idx + 1), pat)[1])
  endif
  return 8
endfunction

let b:velk_syntax_margin = s:VelkMargin()

" Text expansion: %NAME%, with the built-in names marked; %% is one %.
syn match   velkExpansion	/%[^%]\+%/ contains=velkBuiltin
syn match   velkBuiltin		/\c%\zsVELK\%(PROGNAME\|PARAMS\|SWITCHES\|SOURCE\|DATIM\|DATE\|TIME\)\ze%/ contained
syn match   velkPercent		/%%/

" Comments: a single ; ends the line (a ; in column 1 makes a comment line);
" ;; stands for one literal ;.  Defined after the comment so that it wins.
syn match   velkComment		/;.*$/ contains=velkTodo,@Spell
syn keyword velkTodo		TODO FIXME XXX contained
syn match   velkEscSemi		/;;/

" Expression words, inside the margin and the arguments of #IF, #SWITCH,
" #CONFIG and #SET.
syn match   velkOperator	/\%(^\|\s\)\zs[&|^!]\ze\%(\s\|$\)/ contained
syn match   velkOperator	/\c\<JUSTONE\>/ contained
syn match   velkNegation	/\%(^\|\s\)\zs!\+\ze[^ \t!;]/ contained
syn match   velkSameAsLast	/^\s*=\%(\s\|$\)\@=/ contained

" The margin of text lines.  Columns are counted in screen columns, and the
" margin stops where a comment starts.
if b:velk_syntax_margin > 0
  exe 'syn match velkMargin /^\%(;;\|[^;]\)\+\%<' . (b:velk_syntax_margin + 2) . 'v/'
        \ . ' contains=velkOperator,velkNegation,velkSameAsLast,velkExpansion,velkPercent,velkEscSemi'
endif

" Trailing underscores: one joins the line with the next, two keep one.
syn match   velkUnderscore	/_\+\ze\s*\%(;\%(;\)\@!.*\)\=$/

" The 25 special words, in column 1, in any case, followed by a blank or the
" end of the line.  They are defined after the margin so that they win there.
syn match   velkSpecial		/\c^#\%(IF\|ELSE\|ENDIF\|FILE\|DATA\|READ\|SOURCE\|INCLUD\|CLOSE\|DELETE\|RUN\|RDRUN\|SWITCH\|CONFIG\|DEFINE\|REDEF\|SET\|SHOW\|DUMP\|ERROR\|SAY\|SEND\|MARGIN\|TAB\|EMPTY\)\ze\%(\s\|$\)/

" Directives whose argument is an expression or a list of settings.
syn match   velkExprLine	/\c^#\%(IF\|SWITCH\|CONFIG\|SET\)\%(\s.*\)\=$/
      \ contains=velkSpecial,velkDefName,velkOperator,velkNegation,velkExpansion,velkPercent,velkComment,velkEscSemi

" Directives that name a new switch, configuration, macro or file.
syn match   velkDefLine		/\c^#\%(DEFINE\|REDEF\|FILE\|DATA\|SOURCE\)\s.*$/
      \ contains=velkSpecial,velkDefName,velkExpansion,velkPercent,velkComment,velkEscSemi
syn match   velkDefName		/\c\%(^#\%(SWITCH\|CONFIG\|DEFINE\|REDEF\|FILE\|DATA\|SOURCE\)\s\+!*\)\@<=[^ \t;%!]\+/ contained

" The text of #SAY and #ERROR.
syn match   velkMessageLine	/\c^#\%(SAY\|ERROR\)\s.*$/
      \ contains=velkSpecial,velkMessage
syn match   velkMessage		/\%(^#\a\+\s\+\)\@<=.*/ contained
      \ contains=velkExpansion,velkPercent,velkComment,velkEscSemi

syn sync minlines=1

hi def link velkSpecial		PreProc
hi def link velkMargin		Type
hi def link velkOperator	Operator
hi def link velkNegation	Operator
hi def link velkSameAsLast	Operator
hi def link velkExpansion	Identifier
hi def link velkBuiltin		Constant
hi def link velkPercent		SpecialChar
hi def link velkEscSemi		SpecialChar
hi def link velkComment		Comment
hi def link velkTodo		Todo
hi def link velkUnderscore	Special
hi def link velkDefName		Function
hi def link velkMessage		String

" Read the margin again after a write, in case a #MARGIN line changed.
augroup velkSyntaxMargin
  autocmd! * <buffer>
  autocmd BufWritePost <buffer>
        \ if s:VelkMargin() != get(b:, 'velk_syntax_margin', -1) |
        \   let &l:syntax = 'velk' |
        \ endif
augroup END

let b:current_syntax = "velk"

let &cpo = s:cpo_save
unlet s:cpo_save
