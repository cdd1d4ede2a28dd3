-- SPDX-License-Identifier: MIT
-- velk-lsp in Neovim's built-in client (Neovim 0.7 and later), for buffers of file type velk.
--
--   require('velk_lsp').setup({ selection = { 'office', '!debug' } })
--
-- The file type comes from contrib/vim/ftdetect (put contrib/vim on 'runtimepath').
local M = {}

-- What setup() starts with when the caller names nothing else.
local defaults = {
  cmd = { 'velk-lsp', '--stdio' },
  selection = {},   -- as on velk's command line: switch and configuration names, ! in front
  env = 'clean',    -- 'inherit' lets the editor's environment answer %NAME%
  root_dir = nil,   -- function(bufnr) -> directory; default: the directory of the file
  on_attach = nil,  -- passed on to the client
  on_exit = nil,    -- passed on to the client
}

-- The options setup() was given, merged over the defaults.
local options = vim.deepcopy(defaults)

-- Client id per root directory, where vim.lsp.start (0.8) is missing: a script and the sources
-- it includes share one server, which reads an open include from its buffer.
local clients = {}

local function settings()
  return { velk = { selection = options.selection, env = options.env } }
end

local function root_of(bufnr)
  if options.root_dir then
    return options.root_dir(bufnr)
  end
  local name = vim.api.nvim_buf_get_name(bufnr)
  return name ~= '' and vim.fn.fnamemodify(name, ':p:h') or vim.fn.getcwd()
end

-- Starts velk-lsp for the root of bufnr, or reuses the one running there, and attaches the
-- buffer to it. Returns the client id.
function M.start(bufnr)
  local root = root_of(bufnr)
  local config = {
    name = 'velk-lsp',
    cmd = options.cmd,
    root_dir = root,
    init_options = settings(),
    settings = settings(),
    on_attach = options.on_attach,
    on_exit = options.on_exit,
  }
  if vim.lsp.start then
    return vim.lsp.start(config, { bufnr = bufnr })
  end
  local id = clients[root]
  if not id or vim.lsp.client_is_stopped(id) then
    id = vim.lsp.start_client(config)
    clients[root] = id
  end
  if id then
    vim.lsp.buf_attach_client(bufnr, id)
  end
  return id
end

-- A request on a client: Neovim 0.11 makes request a method, the earlier ones a field.
local function request(client, method, params, handler)
  if vim.fn.has('nvim-0.11') == 1 then
    return client:request(method, params, handler)
  end
  return client.request(method, params, handler)
end

-- Sets the selection of every running velk-lsp (velk.setSelection); the inactive lines and the
-- values on hover follow. The settings keep it for servers started later.
function M.set_selection(names)
  options.selection = names
  local clients_of = vim.lsp.get_clients or vim.lsp.get_active_clients
  for _, client in pairs(clients_of()) do
    if client.name == 'velk-lsp' then
      request(client, 'workspace/executeCommand',
        { command = 'velk.setSelection', arguments = names },
        function(err)
          if err then
            vim.notify('velk-lsp: ' .. (err.message or tostring(err)), vim.log.levels.ERROR)
          end
        end)
    end
  end
end

-- Merges opts over the defaults, starts velk-lsp for every velk buffer from now on, and adds
-- :VelkSelection [names...].
function M.setup(opts)
  options = vim.tbl_extend('force', vim.deepcopy(defaults), opts or {})
  local group = vim.api.nvim_create_augroup('velk_lsp', { clear = true })
  vim.api.nvim_create_autocmd('FileType', {
    group = group,
    pattern = 'velk',
    callback = function(args) M.start(args.buf) end,
  })
  vim.api.nvim_create_user_command('VelkSelection', function(command)
    M.set_selection(command.fargs)
  end, { nargs = '*', desc = 'Set the selection of velk-lsp, as on velk\'s command line' })
end

return M
