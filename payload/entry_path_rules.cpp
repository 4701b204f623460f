#include "payload/entry_path_rules.h"

#include <cwchar>

namespace {

bool is_forbidden_unit(wchar_t unit)
{
    return unit < 0x20 || wcschr(L"<>:\"/\\|?*", unit) != nullptr;
}

bool is_high_surrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

wchar_t upper_ascii(wchar_t unit)
{
    return unit >= L'a' && unit <= L'z' ? static_cast<wchar_t>(unit - L'a' + L'A') : unit;
}

// Device names are reserved whatever follows the first dot ("nul.txt",
// "Com1.tar.gz"), and Windows ignores blanks before that dot. Only ASCII
// letters spell them, so folding ASCII case is enough.
bool is_device_name(const wchar_t* name, size_t length)
{
    size_t stem = 0;
    while (stem < length && name[stem] != L'.')
        ++stem;
    while (stem > 0 && name[stem - 1] == L' ')
        --stem;
    wchar_t upper[4];
    if (stem != 3 && stem != 4)
        return false;
    for (size_t i = 0; i < stem; ++i)
        upper[i] = upper_ascii(name[i]);
    if (stem == 3) {
        const wchar_t* plain[] = {L"CON", L"PRN", L"AUX", L"NUL"};
        for (const wchar_t* reserved : plain) {
            if (wcsncmp(upper, reserved, 3) == 0)
                return true;
        }
        return false;
    }
    if (wcsncmp(upper, L"COM", 3) != 0 && wcsncmp(upper, L"LPT", 3) != 0)
        return false;
    // Superscript one, two and three count as digits here too.
    const wchar_t digit = upper[3];
    return (digit >= L'1' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

// One component, name[0, length): a plain name that Windows can hold.
bool name_acceptable(const wchar_t* name, size_t length)
{
    if (length == 0)
        return false;
    if (name[0] == L'.' && (length == 1 || (length == 2 && name[1] == L'.')))
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (is_forbidden_unit(name[i]))
            return false;
        if (is_high_surrogate(name[i])) {
            if (i + 1 >= length || !is_low_surrogate(name[i + 1]))
                return false;
            ++i;
        } else if (is_low_surrogate(name[i])) {
            return false;
        }
    }
    if (name[length - 1] == L'.' || name[length - 1] == L' ')
        return false;
    return !is_device_name(name, length);
}

}  // namespace

bool entry_path_acceptable(const wchar_t* path)
{
    if (path == nullptr)
        return false;
    size_t length = 0;
    while (path[length] != L'\0') {
        if (length == kMaxEntryPathUnits)
            return false;
        ++length;
    }
    // An empty path, an absolute one ("\x", "/x") and a drive designator
    // ("C:x") fail the component rules below as well; said plainly here.
    if (length == 0 || path[0] == L'\\' || path[0] == L'/' || (length >= 2 && path[1] == L':'))
        return false;
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i == length || path[i] == L'\\') {
            if (!name_acceptable(path + start, i - start))
                return false;
            start = i + 1;
        }
    }
    return true;
}
