#pragma once

#include <string>

// A wide string as a double-quoted ASCII token: '"' and '\' are escaped with
// a backslash and every unit outside printable ASCII becomes \uXXXX, so that
// blanks, quotes, line ends and non-ASCII text all read back unambiguously
// (the form is a valid JSON string).
std::string quoted_text(const std::wstring& text);
