-- What the script reports of its start.
local quote = require("text.quote")

local report = {}

-- The argument table from 1 to count, one quoted argument a line.
function report.arguments(arg, count)
    local out = { "arguments " .. count .. "\n" }
    for i = 1, count do
        out[#out + 1] = i .. " " .. quote(arg[i]) .. "\n"
    end
    return table.concat(out)
end

-- Copies input to output line by line, newlines as read; answers the count.
function report.echo(input, output)
    local count = 0
    for line in input:lines("L") do
        output:write(line)
        count = count + 1
    end
    return count
end

return report
