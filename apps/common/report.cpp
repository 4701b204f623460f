/*
 * Collects the lines in memory; nothing reaches the file or standard output before write is
 * called.
 */
#include "report.h"

#include <cstdio>

#include "quoted_text.h"

void Report::add(const std::string& key, const std::string& value)
{
    lines_ += key + ": " + value + "\n";
}

void Report::add_text(const std::string& key, const std::wstring& text)
{
    add(key, quoted_text(text));
}

bool Report::write(const std::wstring& file) const
{
    FILE* out = file.empty() ? stdout : _wfopen(file.c_str(), L"wb");
    if (out == nullptr)
        return false;
    bool written = std::fwrite(lines_.data(), 1, lines_.size(), out) == lines_.size();
    // The close or flush runs even after a short write, and its own failure counts too, since
    // buffered data may fail only there.
    written = (out == stdout ? std::fflush(out) : std::fclose(out)) == 0 && written;
    return written;
}
