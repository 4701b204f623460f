#include "launcher/command_line_split.h"

#include <windows.h>

#include <cstdlib>

// The rules, as the system's function applies them:
// - The first argument is the program name: when it begins with a quote it
//   runs to the next quote, else to the next blank or tab. Backslashes and
//   quotes inside it mean nothing.
// - Later arguments are separated by runs of blanks and tabs outside a
//   quoted region. 2n backslashes before a quote give n backslashes and the
//   quote opens or closes a region; 2n+1 give n backslashes and a literal
//   quote; backslashes before anything else stay as they are.
// - Quotes that follow one another are counted together with the state of
//   the region (1 inside, 0 outside): the count reaching 3 gives a literal
//   quote and leaves the region, and a run that ends at 2 closes it. So ""
//   inside a region is a literal quote that ends the region.

namespace {

struct SplitOutput {
    wchar_t* text;
    size_t capacity;
    size_t length;
    wchar_t** arguments;
    size_t argument_capacity;
    int count;
};

void put_unit(SplitOutput& out, wchar_t unit)
{
    if (out.length >= out.capacity)
        abort();
    out.text[out.length++] = unit;
}

void begin_argument(SplitOutput& out)
{
    if (static_cast<size_t>(out.count) >= out.argument_capacity)
        abort();
    out.arguments[out.count++] = out.text + out.length;
}

bool is_blank(wchar_t unit)
{
    return unit == L' ' || unit == L'\t';
}

const wchar_t* skip_blanks(const wchar_t* p)
{
    while (is_blank(*p))
        ++p;
    return p;
}

// Where the program name that `p` begins with ends.
const wchar_t* program_name_end(const wchar_t* p)
{
    if (*p == L'"') {
        ++p;
        while (*p != L'\0' && *p != L'"')
            ++p;
        return *p == L'"' ? p + 1 : p;
    }
    while (*p != L'\0' && !is_blank(*p))
        ++p;
    return p;
}

const wchar_t* split_program_name(SplitOutput& out, const wchar_t* p)
{
    begin_argument(out);
    const wchar_t* end = program_name_end(p);
    const bool quoted = *p == L'"';
    const wchar_t* from = quoted ? p + 1 : p;
    const wchar_t* to = quoted && end > from && end[-1] == L'"' ? end - 1 : end;
    while (from < to)
        put_unit(out, *from++);
    put_unit(out, L'\0');
    return end;
}

// Splits one later argument starting at p; answers where it ended.
const wchar_t* split_argument(SplitOutput& out, const wchar_t* p)
{
    begin_argument(out);
    int quotes = 0;  // 1 inside a quoted region
    size_t backslashes = 0;
    while (*p != L'\0' && !(is_blank(*p) && quotes == 0)) {
        if (*p == L'\\') {
            put_unit(out, *p++);
            ++backslashes;
            continue;
        }
        if (*p != L'"') {
            put_unit(out, *p++);
            backslashes = 0;
            continue;
        }
        // Half the backslashes before a quote stay.
        out.length -= backslashes / 2;
        if (backslashes % 2 == 0) {
            ++quotes;
        } else {
            out.length -= 1;
            put_unit(out, L'"');
        }
        backslashes = 0;
        for (++p; *p == L'"'; ++p) {
            if (++quotes == 3) {
                put_unit(out, L'"');
                quotes = 0;
            }
        }
        if (quotes == 2)
            quotes = 0;
    }
    put_unit(out, L'\0');
    return p;
}

}  // namespace

int split_command_line(const wchar_t* line, wchar_t** arguments, size_t argument_capacity, wchar_t* text,
                       size_t text_capacity)
{
    SplitOutput out{text, text_capacity, 0, arguments, argument_capacity, 0};
    if (*line == L'\0') {
        begin_argument(out);
        DWORD room = static_cast<DWORD>(text_capacity);
        DWORD written = GetModuleFileNameW(nullptr, text, room);
        if (written == 0 || written >= room)
            abort();
        return out.count;
    }
    const wchar_t* p = skip_blanks(split_program_name(out, line));
    while (*p != L'\0')
        p = skip_blanks(split_argument(out, p));
    return out.count;
}

const wchar_t* command_line_tail(const wchar_t* line)
{
    return program_name_end(line);
}
