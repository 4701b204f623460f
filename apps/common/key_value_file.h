#pragma once

#include <map>
#include <string>

// Reads "key = value" lines of a UTF-8 text file; blank lines and lines
// starting with '#' are skipped, blanks around key and value dropped. An
// unreadable file gives an empty map.
std::map<std::string, std::wstring> read_key_value_file(const std::wstring& path);
