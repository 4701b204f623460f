#pragma once

#include <string>

// What an application tells about its run: one "key: value" line per fact,
// keys in lower case, repeated keys allowed (one line per argument, file,
// extension). A value is a sequence of tokens separated by blanks: quoted
// strings (see quoted_text), decimal numbers, or the word "unset".
class Report {
public:
    void add(const std::string& key, const std::string& value);
    void add_text(const std::string& key, const std::wstring& text);

    // Writes to the file when one is named, else to standard output.
    bool write(const std::wstring& file) const;

private:
    std::string lines_;
};
