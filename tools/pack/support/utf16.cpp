/*
 * Converts names between UTF-8 and UTF-16 and folds their letter case. The way in is strict: one
 * malformed sequence rejects the whole text. The way out is lenient and replaces what cannot be
 * encoded; has_unpaired_surrogate tells beforehand whether that will happen. fold_case leaves
 * letters outside ASCII to the platform's upper_case_unit.
 */
#include "utf16.h"

#include "platform.h"


namespace tarnwick::pack {

namespace {

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: no UTF-8 sequence yields more units than it has bytes.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length;
        char32_t c;
        // The least value that needs this many bytes; a smaller result is an overlong form. C0 80
        // decodes to 0, below 0x80, and is refused.
        char32_t smallest;
        if (lead < 0x80) {
            length = 1; c = lead; smallest = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2; c = lead & 0x1F; smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3; c = lead & 0x0F; smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4; c = lead & 0x07; smallest = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + length > text.size()) return std::nullopt;
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        if (c < smallest || c > 0x10FFFF || is_high_surrogate(c) || is_low_surrogate(c)) {
            return std::nullopt;
        }
        if (c >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D, and its lower
            // ten, 0x200, give 0xDE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += length;
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            // Undoes the split made in utf8_to_utf16: 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
            // 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool has_unpaired_surrogate(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (is_high_surrogate(text[i])) {
            // A high surrogate is paired only with a low one right after it; the pair is then
            // stepped over, so that its low half is not taken for a stray.
            if (i + 1 >= text.size() || !is_low_surrogate(text[i + 1])) return true;
            ++i;
        } else if (is_low_surrogate(text[i])) {
            return true;
        }
    }
    return false;
}

std::u16string fold_case(std::u16string_view text) {
    std::u16string out(text);
    // Works unit by unit, so the length never changes and characters beyond U+FFFF, stored as
    // surrogate pairs, are not folded.
    for (char16_t& unit : out) {
        if (unit >= u'a' && unit <= u'z') {
            unit = static_cast<char16_t>(unit - u'a' + u'A');
        } else if (unit >= 0x80 && !is_high_surrogate(unit) && !is_low_surrogate(unit)) {
            unit = upper_case_unit(unit);
        }
    }
    return out;
}

}  // namespace tarnwick::pack
