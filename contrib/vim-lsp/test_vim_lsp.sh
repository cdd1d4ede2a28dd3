#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Loads contrib/vim-lsp in headless Vim and checks what it registers when vim-lsp starts: the
# server's name and command, the velk file type, and the settings under the names velk-lsp
# reads; and what :VelkSelection sends.  vim-lsp is no Debian package, so its two entry points
# are defined here to record their arguments.
# Needs vim; without it prints "SKIP: ...".
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if ! command -v vim >/dev/null 2>&1; then
	echo "SKIP: vim is not installed; the vim-lsp set-up is not checked"
	exit 0
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velk-vim-lsp.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/rtp/autoload"

# Where vim-lsp keeps them: autoload/lsp.vim.
cat >"$tmp/rtp/autoload/lsp.vim" <<'VIM'
function! lsp#register_server(info) abort
  let g:registered = a:info
endfunction
function! lsp#send_request(server, request) abort
  let g:sent = [a:server, a:request]
endfunction
VIM

cat >"$tmp/check.vim" <<'VIM'
let s:out = []
let g:velk_lsp_command = '/bin/true'
let g:velk_lsp_selection = ['office', '!debug']
runtime plugin/velk_lsp.vim
doautocmd User lsp_setup
if !exists('g:registered')
  call add(s:out, 'FAIL: nothing registered on User lsp_setup')
else
  let s:info = g:registered
  call add(s:out, (s:info.name ==# 'velk-lsp' ? 'ok' : 'FAIL') . ': name ' . s:info.name)
  let s:cmd = s:info.cmd({})
  call add(s:out, (s:cmd ==# ['/bin/true', '--stdio'] ? 'ok' : 'FAIL') . ': cmd ' . string(s:cmd))
  call add(s:out, (s:info.allowlist ==# ['velk'] ? 'ok' : 'FAIL') . ': allowlist ' . string(s:info.allowlist))
  let s:want = {'velk': {'selection': ['office', '!debug'], 'env': 'clean'}}
  call add(s:out, (s:info.initialization_options ==# s:want ? 'ok' : 'FAIL') . ': initialization_options ' . string(s:info.initialization_options))
  call add(s:out, (s:info.workspace_config ==# s:want ? 'ok' : 'FAIL') . ': workspace_config ' . string(s:info.workspace_config))
endif
VelkSelection home !proxy
let s:want = ['velk-lsp', {'method': 'workspace/executeCommand', 'params': {'command': 'velk.setSelection', 'arguments': ['home', '!proxy']}}]
call add(s:out, (exists('g:sent') && g:sent ==# s:want ? 'ok' : 'FAIL') . ': :VelkSelection sends ' . string(get(g:, 'sent', '')))
let g:registered = 0
unlet g:registered
let g:velk_lsp_command = 'no-such-velk-lsp'
doautocmd User lsp_setup
call add(s:out, (exists('g:registered') ? 'FAIL' : 'ok') . ': nothing is registered when the program is missing')
call writefile(s:out, $VELK_OUT)
VIM

HOME=$tmp/home VELK_OUT=$tmp/out vim -N -u NONE -i NONE -es --cmd "set runtimepath^=$here,$tmp/rtp" \
	-c "source $tmp/check.vim" -c 'qa!' </dev/null >"$tmp/vim.out" 2>&1
if [ ! -s "$tmp/out" ]; then
	echo "FAIL: the check did not finish:"
	cat "$tmp/vim.out"
	exit 1
fi
cat "$tmp/out"
! grep -q '^FAIL' "$tmp/out"
