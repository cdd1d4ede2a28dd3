-- SPDX-License-Identifier: MIT
-- Drives velk-lsp from Neovim's built-in client, headless, through contrib/neovim's set-up:
-- opens tests/lsp_clients/main.velk and its include, waits for the diagnostics, asks for a
-- hover, a completion and a definition, renames, types a line, changes the selection, and
-- stops the server.
-- Run by tests/lsp_neovim.sh, which passes VELK_LSP (the server), VELK_ROOT (the tree) and
-- VELK_WORK (a copy of the fixture).
-- Prints "ok: ..." or "FAIL: ..." per check and ends with status 0 when every check passed.

-- Every wait is bounded, so that a silent server fails the test instead of hanging it.
local Wait = 15000

local failed = false
local function say(line) io.stdout:write(line, '\n') end
local function check(cond, what, detail)
  if cond then
    say('ok: ' .. what)
  else
    failed = true
    say('FAIL: ' .. what .. (detail and (': ' .. detail) or ''))
  end
  return cond
end

local root, work, server = os.getenv('VELK_ROOT'), os.getenv('VELK_WORK'), os.getenv('VELK_LSP')
vim.opt.runtimepath:prepend(root .. '/contrib/vim')
vim.opt.runtimepath:prepend(root .. '/contrib/neovim')
vim.cmd('filetype on')
vim.cmd('cd ' .. vim.fn.fnameescape(work))

-- What the server published, as it sent it, beside what the client made of it.
local published, publications = {}, {}
local on_publish = vim.lsp.handlers['textDocument/publishDiagnostics']
vim.lsp.handlers['textDocument/publishDiagnostics'] = function(err, result, ctx, config)
  local name = vim.uri_to_fname(result.uri)
  published[name] = result.diagnostics
  publications[name] = (publications[name] or 0) + 1
  return on_publish(err, result, ctx, config)
end

local exit_code
require('velk_lsp').setup({
  cmd = { server, '--stdio' },
  selection = { 'office' },
  on_exit = function(code) exit_code = code end,
})

-- The error of a reply: buf_request_sync's tables name it err or error by Neovim's version.
local function error_of(reply)
  return reply and (reply.err or reply.error)
end

local function text_of(contents)
  local lines = vim.lsp.util.convert_input_to_markdown_lines(contents)
  return table.concat(lines, '\n')
end

local function run()
  vim.cmd('edit main.velk')
  local main = vim.api.nvim_get_current_buf()
  local main_name = vim.api.nvim_buf_get_name(main)
  check(vim.bo[main].filetype == 'velk', 'main.velk has file type velk', vim.bo[main].filetype)
  local client
  local attached = vim.wait(Wait, function()
    client = vim.lsp.get_active_clients()[1]
    return client ~= nil and client.initialized and vim.lsp.buf_is_attached(main, client.id)
  end, 50)
  if not check(attached, 'velk-lsp started and attached to main.velk') then return end

  vim.cmd('edit parts.velk')
  local parts = vim.api.nvim_get_current_buf()
  local parts_name = vim.api.nvim_buf_get_name(parts)
  check(vim.lsp.buf_is_attached(parts, client.id), 'parts.velk shares the server of main.velk')
  vim.cmd('buffer ' .. main)

  -- velk-lint's finding on %USRE%: line 10, column 14 as velk-lint counts, 0-based here.
  local finding
  vim.wait(Wait, function()
    for _, d in ipairs(vim.diagnostic.get(main)) do
      if d.code == 'VL101' and d.message:find('USRE', 1, true) then finding = d return true end
    end
    return false
  end, 50)
  if check(finding ~= nil, 'diagnostics of main.velk hold VL101 on %USRE%',
      vim.inspect(vim.diagnostic.get(main))) then
    check(finding.lnum == 9 and finding.col == 13,
      'VL101 is at line 10, column 14', ('line %d, column %d'):format(finding.lnum + 1, finding.col + 1))
    check(finding.severity == vim.diagnostic.severity.WARN, 'VL101 is a warning', tostring(finding.severity))
  end
  -- The line that office does not write: a hint the client fades.
  local inactive
  for _, d in ipairs(published[main_name] or {}) do
    if d.range.start.line == 11 and d.severity == 4 then inactive = d end
  end
  if check(inactive ~= nil, 'line 12 (DEBUG) is published as an inactive hint') then
    check(vim.tbl_contains(inactive.tags or {}, 1), 'the hint has the tag Unnecessary',
      vim.inspect(inactive.tags))
    check(inactive.message:find('DEBUG', 1, true) ~= nil, 'the hint gives DEBUG as its reason',
      inactive.message)
  end
  local active = true
  for _, d in ipairs(published[main_name] or {}) do
    if d.range.start.line == 10 and d.severity == 4 then active = false end
  end
  check(active, 'line 11 (PROXY) is not marked inactive under office')

  -- Hover on the margin's PROXY: FALSE by default, TRUE under office.
  local uri = vim.uri_from_bufnr(main)
  local replies = vim.lsp.buf_request_sync(main, 'textDocument/hover',
    { textDocument = { uri = uri }, position = { line = 10, character = 2 } }, Wait)
  local reply = replies and replies[client.id]
  if check(reply and reply.result and reply.result.contents, 'hover on PROXY answers',
      vim.inspect(reply)) then
    local text = text_of(reply.result.contents)
    check(text:find('TRUE', 1, true) ~= nil, 'the hover gives PROXY\'s value TRUE under office', text)
    check(text:find('OFFICE', 1, true) ~= nil, 'the hover names OFFICE, which set it', text)
  end

  -- Completion in a margin offers the switches.
  replies = vim.lsp.buf_request_sync(main, 'textDocument/completion',
    { textDocument = { uri = uri }, position = { line = 10, character = 2 } }, Wait)
  reply = replies and replies[client.id]
  local labels = {}
  for _, item in ipairs(vim.lsp.util.extract_completion_items(reply and reply.result or {})) do
    labels[item.label] = true
  end
  check(labels.PROXY and labels.DEBUG, 'completion in the margin offers PROXY and DEBUG',
    vim.inspect(vim.tbl_keys(labels)))

  -- Definition of HOST, used in main.velk, defined in the include.
  vim.api.nvim_win_set_cursor(0, { 9, 15 })
  replies = vim.lsp.buf_request_sync(main, 'textDocument/definition',
    vim.lsp.util.make_position_params(), Wait)
  reply = replies and replies[client.id]
  local location = reply and reply.result
  if location and location[1] then location = location[1] end
  if check(location and (location.uri or location.targetUri), 'definition of HOST answers',
      vim.inspect(reply)) then
    vim.lsp.util.jump_to_location(location, client.offset_encoding)
    local here = vim.api.nvim_buf_get_name(0)
    local cursor = vim.api.nvim_win_get_cursor(0)
    check(here == parts_name, 'the definition jumps into parts.velk', here)
    check(cursor[1] == 2, 'the definition is on line 2 of parts.velk', tostring(cursor[1]))
  end

  -- A name that is not valid is refused with a message, and nothing changes.
  vim.cmd('buffer ' .. main)
  local position = { textDocument = { uri = uri }, position = { line = 8, character = 15 } }
  replies = vim.lsp.buf_request_sync(main, 'textDocument/rename',
    vim.tbl_extend('force', position, { newName = 'NO SUCH NAME' }), Wait)
  reply = replies and replies[client.id]
  check(error_of(reply) and error_of(reply).message and error_of(reply).message ~= '',
    'rename to "NO SUCH NAME" is refused with a message', vim.inspect(reply))

  -- Rename HOST to NODE: the use in main.velk and the definition in parts.velk.
  local before
  replies = vim.lsp.buf_request_sync(main, 'textDocument/rename',
    vim.tbl_extend('force', position, { newName = 'NODE' }), Wait)
  reply = replies and replies[client.id]
  if check(reply and reply.result and not error_of(reply), 'rename of HOST to NODE answers an edit',
      vim.inspect(reply)) then
    before = publications[main_name] or 0
    vim.lsp.util.apply_workspace_edit(reply.result, client.offset_encoding)
    local line = vim.api.nvim_buf_get_lines(main, 8, 9, true)[1]
    check(line == '        host=%NODE%', 'main.velk line 9 is renamed', line)
    line = vim.api.nvim_buf_get_lines(parts, 1, 2, true)[1]
    check(line == '#DEFINE NODE pc1', 'parts.velk line 2 is renamed', line)
  end
  -- The edits reach the server, which reads the open include from its buffer: main.velk's
  -- diagnostics come again and, once both edits are in, none says that %NODE% is answered by
  -- nothing.
  if before then
    local function nodes()
      local found = {}
      for _, d in ipairs(published[main_name] or {}) do
        if d.message:find('NODE', 1, true) then table.insert(found, d.message) end
      end
      return found
    end
    local settled = vim.wait(Wait, function()
      return (publications[main_name] or 0) > before and #nodes() == 0
    end, 50)
    check((publications[main_name] or 0) > before,
      'main.velk\'s diagnostics are published again after the rename')
    check(settled, 'no finding names NODE: parts.velk is read from its buffer',
      table.concat(nodes(), ' | '))
  end

  -- A line typed and not saved is checked as it stands: the misspelt #INCLUDE gets VL201.
  vim.api.nvim_buf_set_lines(main, -1, -1, true, { '#INCLUDE PARTS' })
  local typed
  vim.wait(Wait, function()
    for _, d in ipairs(vim.diagnostic.get(main)) do
      if d.code == 'VL201' then typed = d return true end
    end
    return false
  end, 50)
  if check(typed ~= nil, 'the unsaved line #INCLUDE PARTS gets VL201', vim.inspect(vim.diagnostic.get(main))) then
    check(typed.lnum == 12, 'VL201 is on line 13', tostring(typed.lnum + 1))
  end

  -- :VelkSelection hands the server a new selection: with debug, line 12 is written.
  local count = publications[main_name] or 0
  vim.cmd('VelkSelection office debug')
  local function debug_hint()
    for _, d in ipairs(published[main_name] or {}) do
      if d.range.start.line == 11 and d.severity == 4 then return d end
    end
  end
  local rewritten = vim.wait(Wait, function()
    return (publications[main_name] or 0) > count and debug_hint() == nil
  end, 50)
  check(rewritten, ':VelkSelection office debug: line 12 is no longer inactive',
    vim.inspect(debug_hint()))

  vim.lsp.stop_client(client.id)
  vim.wait(Wait, function() return exit_code ~= nil end, 50)
  check(exit_code == 0, 'velk-lsp ends with status 0 after shutdown and exit', tostring(exit_code))
end

local ok, err = xpcall(run, debug.traceback)
if not ok then
  failed = true
  say('FAIL: the driver stopped: ' .. tostring(err))
end
io.stdout:flush()
vim.cmd((failed and 'cquit 1') or 'qall!')
