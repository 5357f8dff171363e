-- Neovim's own client against wmlconv --lsp: opens the deck SITE/index.wml, writes
-- the diagnostics it shows as "LINE:BYTE_COLUMN: id: message" lines to OUT, then
-- types a fix into the faulty line and writes those it shows then to OUT.after.
local wmlconv, site, out = os.getenv('WMLCONV'), os.getenv('SITE'), os.getenv('OUT')

local function fail(why)
  vim.fn.writefile({'FAIL: ' .. why}, out)
  vim.cmd('qa!')
end

local function shown(buf, path)
  local lines = {}
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    table.insert(lines, string.format('%d:%d: %s: %s', d.lnum + 1, d.col + 1, tostring(d.code), d.message))
  end
  table.sort(lines)
  vim.fn.writefile(lines, path)
  return #lines
end

vim.cmd('edit ' .. vim.fn.fnameescape(site .. '/index.wml'))
local buf = vim.api.nvim_get_current_buf()
vim.bo[buf].filetype = 'wml'
local id = vim.lsp.start_client({name = 'wmlconv', cmd = {wmlconv, '--lsp'}, root_dir = site})
if not id then fail('the client did not start') end
vim.lsp.buf_attach_client(buf, id)
if not vim.wait(20000, function() return #vim.diagnostic.get(buf) > 0 end, 20) then
  fail('no diagnostics came')
end
local before = shown(buf, out)

-- The unknown element on line 5 becomes <b>: one fault fewer, sent as an
-- incremental change.
local line = vim.api.nvim_buf_get_lines(buf, 4, 5, true)[1]
local fixed = line:gsub('мигать', 'b')
vim.api.nvim_buf_set_lines(buf, 4, 5, true, {fixed})
if not vim.wait(20000, function() return #vim.diagnostic.get(buf) == before - 1 end, 20) then
  fail('the change was not checked')
end
shown(buf, out .. '.after')

vim.lsp.stop_client(id)
vim.wait(5000, function() return vim.lsp.client_is_stopped(id) end, 20)
vim.cmd('qa!')
