-- A script tree for the Lua interpreter packed as a program of its own:
-- its modules come from its own folder (found from arg[0], whatever the
-- current directory), it echoes standard input to standard output, writes
-- a file relative to the current directory and ends with the code it is
-- told (MAIN_EXIT). Where the interpreter and the script are goes to
-- stderr, which differs between a packed and a direct start; stdout and
-- the file do not.
local folder = assert(arg[0]:match("^(.*)[\\/][^\\/]*$"), "arg[0] names no folder")
package.path = folder .. "\\lib\\?.lua;" .. folder .. "\\lib\\?\\init.lua"

local report = require("report")

io.stderr:write("script=", arg[0], "\n", "program=", arg[-1], "\n")
local arguments = report.arguments(arg, select("#", ...))
io.stdout:write(arguments)
io.stdout:write("stdin:\n")
local lines = report.echo(io.stdin, io.stdout)
io.stdout:write("\nlines=", lines, "\n")

local name = os.getenv("MAIN_OUTPUT")
if name then
    local file = assert(io.open(name, "wb"))
    file:write(arguments, "lines=", lines, "\n")
    file:close()
end
os.exit(math.tointeger(tonumber(os.getenv("MAIN_EXIT") or "0")))
