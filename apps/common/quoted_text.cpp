#include "quoted_text.h"

#include <cstdio>

std::string quoted_text(const std::wstring& text)
{
    std::string out = "\"";
    for (wchar_t unit : text) {
        unsigned code = static_cast<unsigned>(unit);
        if (code == '"' || code == '\\') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (code >= 0x20 && code < 0x7F) {
            out += static_cast<char>(code);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", code);
            out += escape;
        }
    }
    return out + "\"";
}
