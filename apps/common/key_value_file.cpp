/*
 * Reads the file line by line: the text is cut at its newline, trimmed as bytes and split at the
 * first '=', and only the value is converted to UTF-16.
 */
#include "key_value_file.h"

#include <windows.h>

#include <cstdio>

namespace {

std::string trimmed(const std::string& text)
{
    // '\r' counts as a blank because the file is opened in binary mode, where CRLF line ends
    // arrive unchanged.
    const char* blanks = " \t\r";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::wstring from_utf8(const std::string& text)
{
    // MultiByteToWideChar fails on a length of zero, so empty text is answered here.
    if (text.empty())
        return L"";
    int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
    return wide;
}

}  // namespace

std::map<std::string, std::wstring> read_key_value_file(const std::wstring& path)
{
    std::map<std::string, std::wstring> values;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr)
        return values;
    char line[1024];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string text = trimmed(std::string(line).substr(0, std::string(line).find('\n')));
        size_t equals = text.find('=');
        if (text.empty() || text[0] == '#' || equals == std::string::npos)
            continue;
        // "a = b=c" stores "b=c" under "a"; a repeated key keeps its last value.
        values[trimmed(text.substr(0, equals))] = from_utf8(trimmed(text.substr(equals + 1)));
    }
    std::fclose(file);
    return values;
}
