-- A string quoted so that every byte shows: empty strings, blanks,
-- quotes and backslashes included.
return function(text)
    return (string.format("%q", text))
end
