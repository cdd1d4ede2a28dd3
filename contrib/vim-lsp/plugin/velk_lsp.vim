" SPDX-License-Identifier: MIT
" velk-lsp for velk scripts in Vim, through the vim-lsp plugin.  The file type comes from
" contrib/vim/ftdetect.  Settings, before this file is read (in your vimrc):
"   let g:velk_lsp_command = 'velk-lsp'              " a name in PATH, or a path
"   let g:velk_lsp_selection = ['office', '!debug']  " as on velk's command line
"   let g:velk_lsp_env = 'clean'                     " or 'inherit': Vim's environment answers
" :VelkSelection office !debug changes the selection of the running server.
if exists('g:loaded_velk_lsp')
  finish
endif
let g:loaded_velk_lsp = 1

let g:velk_lsp_command = get(g:, 'velk_lsp_command', 'velk-lsp')
let g:velk_lsp_selection = get(g:, 'velk_lsp_selection', [])
let g:velk_lsp_env = get(g:, 'velk_lsp_env', 'clean')

" The settings as velk-lsp reads them, in initializationOptions and workspace configuration.
function! s:Settings() abort
  return {'velk': {'selection': g:velk_lsp_selection, 'env': g:velk_lsp_env}}
endfunction

function! s:Register() abort
  if !executable(g:velk_lsp_command)
    return
  endif
  call lsp#register_server({
        \ 'name': 'velk-lsp',
        \ 'cmd': {server_info -> [g:velk_lsp_command, '--stdio']},
        \ 'allowlist': ['velk'],
        \ 'initialization_options': s:Settings(),
        \ 'workspace_config': s:Settings(),
        \ })
endfunction

" velk.setSelection takes the names as velk's command line does.
function! s:SetSelection(names) abort
  let g:velk_lsp_selection = a:names
  call lsp#send_request('velk-lsp', {
        \ 'method': 'workspace/executeCommand',
        \ 'params': {'command': 'velk.setSelection', 'arguments': a:names},
        \ })
endfunction

augroup velk_lsp
  autocmd!
  autocmd User lsp_setup call s:Register()
augroup END

command! -nargs=* VelkSelection call s:SetSelection([<f-args>])
