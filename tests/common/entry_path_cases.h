// Entry paths and whether they may be written below a directory: one table
// for the packer's rules (host) and the launcher's (under Wine), so that the
// launcher refuses exactly what the packer refuses.
#pragma once

#include <string>
#include <vector>

struct EntryPathCase {
    std::u16string path;
    bool accepted;
};

inline std::vector<EntryPathCase> entry_path_cases()
{
    const std::u16string max_length(1023, u'x');
    const std::u16string high(1, char16_t(0xD800));
    const std::u16string low(1, char16_t(0xDC00));
    std::vector<EntryPathCase> cases = {
        {u"app.dll", true}, {u".hidden", true}, {u"a b.txt", true}, {u"\u00FCn\u00EF.txt", true},
        {u"\U0001F600.txt", true}, {u"lib\\Sub\\deep\\file.pyd", true}, {u"a..b", true}, {u"...x", true},
        // only near reserved names
        {u"CONSOLE", true}, {u"con_x", true}, {u"COM10", true}, {u"COM0", true}, {u"LPTX.txt", true},
        {u"nul-device", true}, {u"xcon", true},
        {max_length, true}, {u"d\\" + max_length.substr(2), true},
        // empty, dot components, escapes
        {u"", false}, {u".", false}, {u"..", false}, {u"a\\..\\b", false}, {u"a\\.\\b", false},
        {u"..\\..\\outside.txt", false}, {u"sub\\..", false}, {u".\\x", false},
        // absolute, drive designators, streams, other separators
        {u"\\abs", false}, {u"/abs", false}, {u"\\\\server\\share\\x", false}, {u"\\\\?\\C:\\x", false},
        {u"C:\\x", false}, {u"c:x", false}, {u"C:", false}, {u"x:", false}, {u"a:b", false}, {u"file.txt:stream", false},
        {u"dir\\file::$DATA", false}, {u"a/b", false}, {u"../x", false},
        // empty components: leading, trailing, doubled separators
        {u"a\\\\b", false}, {u"a\\", false}, {u"\\", false}, {u"\\a\\", false},
        // device names, also with an extension, blanks or in a folder
        {u"CON", false}, {u"con.txt", false}, {u"Nul.tar.gz", false}, {u"AUX .txt", false}, {u"prn", false},
        {u"COM1", false}, {u"lpt9.log", false}, {u"com\u00B9", false}, {u"LPT\u00B3.x", false},
        {u"lib\\NUL", false}, {u"con\\x", false},
        // characters Windows does not allow in a name
        {u"a<b", false}, {u"a>b", false}, {u"a\"b", false}, {u"a|b", false}, {u"a?b", false},
        {u"a*b", false}, {u"tab\tname", false}, {u"\x1f", false}, {u"new\nline", false},
        // trailing dot or blank
        {u"name.", false}, {u"name ", false}, {u"dir.\\x", false}, {u"dir \\x", false},
        // unpaired surrogates
        {high + u"x", false}, {u"x" + high, false}, {low + u"x", false}, {u"a\\" + low, false},
        // over the limit
        {max_length + u"x", false}, {u"d\\" + max_length, false},
    };
    return cases;
}
