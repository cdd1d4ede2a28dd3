" Detects velk scripts: *.velk files, and *.ini or otherwise undetected files
" whose first lines hold a velk special word in column 1.

" Special words that rarely start a line of other formats, written in upper
" case as velk scripts usually are.
let s:velk_words = '\C^#\%(SWITCH\|CONFIG\|SEND\|INCLUD\|SOURCE\|RDRUN\|MARGIN\|REDEF\|FILE\|DATA\)\%(\s\|$\)'

function! s:VelkLooksLikeScript() abort
  if getline(1) =~# '^#!'
    return 0
  endif
  return match(getline(1, 20), s:velk_words) >= 0
endfunction

autocmd BufNewFile,BufRead *.velk setfiletype velk
" *.ini is taken for dosini before this file is read: override it.
autocmd BufRead *.ini,*.INI if s:VelkLooksLikeScript() | set filetype=velk | endif
autocmd BufRead * if !did_filetype() && s:VelkLooksLikeScript() | setfiletype velk | endif
