" SPDX-License-Identifier: MIT
" Detects velk scripts: *.velk files, and *.ini or otherwise undetected files
" that hold a velk special word in column 1 of any line.  Scripts often open
" with a long comment header, so every line counts, not only the first few.

" Special words that rarely start a line of other formats, written in upper
" case as velk scripts usually are.
let s:velk_words = '\C^#\%(SWITCH\|CONFIG\|SEND\|INCLUD\|SOURCE\|RDRUN\|MARGIN\|REDEF\|FILE\|DATA\)\%(\s\|$\)'

function! s:VelkLooksLikeScript() abort
  if getline(1) =~# '^#!'
    return 0
  endif
  " search() scans the buffer without loading it into a list; 'n' leaves the
  " cursor where it is.
  return search(s:velk_words, 'nw') > 0
endfunction

autocmd BufNewFile,BufRead *.velk setfiletype velk
" *.ini is taken for dosini before this file is read: override it.
autocmd BufRead *.ini,*.INI if s:VelkLooksLikeScript() | set filetype=velk | endif
autocmd BufRead * if !did_filetype() && s:VelkLooksLikeScript() | setfiletype velk | endif
