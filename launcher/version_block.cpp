// The version block (RT_VERSION) is a tree of blocks, each: its length,
// its value's length, its type (0 binary, 1 text), a NUL-terminated UTF-16
// key, padding to 32 bits, the value, padding, then its children. The
// product name is the text value of the block "ProductName" in a string
// table of "StringFileInfo".
#include "launcher/version_block.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace {
struct Block {
    size_t start;     // offsets in the resource
    size_t end;
    size_t key;
    size_t value;
    size_t value_bytes;
    size_t children;
};

uint16_t read16(const unsigned char* bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

size_t align4(size_t at)
{
    return (at + 3) & ~static_cast<size_t>(3);
}

// The block at `at`, which must end by `limit`.
bool read_block(const unsigned char* bytes, size_t at, size_t limit, Block& block)
{
    if (at + 6 > limit)
        return false;
    const size_t length = read16(bytes, at);
    if (length < 6 || at + length > limit)
        return false;
    block.start = at;
    block.end = at + length;
    block.key = at + 6;
    size_t key_end = block.key;
    while (key_end + 2 <= block.end && read16(bytes, key_end) != 0)
        key_end += 2;
    if (key_end + 2 > block.end)
        return false;
    const bool text = read16(bytes, at + 4) == 1;
    block.value = align4(key_end + 2);
    block.value_bytes = read16(bytes, at + 2) * (text ? 2u : 1u);
    if (block.value > block.end || block.value_bytes > block.end - block.value)
        block.value_bytes = block.value > block.end ? 0 : block.end - block.value;
    block.children = align4(block.value + block.value_bytes);
    return true;
}

bool key_is(const unsigned char* bytes, const Block& block, const wchar_t* key)
{
    size_t at = block.key;
    for (const wchar_t* k = key;; ++k, at += 2) {
        const uint16_t unit = read16(bytes, at);
        if (unit != static_cast<uint16_t>(*k))
            return false;
        if (unit == 0)
            return true;
    }
}

// The first child of `parent` whose key is `key` (any key when null).
bool find_child(const unsigned char* bytes, const Block& parent, const wchar_t* key, Block& found)
{
    for (size_t at = parent.children; at < parent.end;) {
        Block child;
        if (!read_block(bytes, at, parent.end, child))
            return false;
        if (key == nullptr || key_is(bytes, child, key)) {
            found = child;
            return true;
        }
        at = align4(child.end);
    }
    return false;
}
}  // namespace

bool read_product_name(wchar_t* out, size_t capacity)
{
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_VERSION);
    HGLOBAL loaded = resource != nullptr ? LoadResource(nullptr, resource) : nullptr;
    const auto* bytes = static_cast<const unsigned char*>(loaded != nullptr ? LockResource(loaded) : nullptr);
    if (bytes == nullptr)
        return false;
    const size_t size = SizeofResource(nullptr, resource);
    Block root;
    Block strings;
    Block table;
    Block name;
    if (!read_block(bytes, 0, size, root) || !find_child(bytes, root, L"StringFileInfo", strings) ||
        !find_child(bytes, strings, nullptr, table) || !find_child(bytes, table, L"ProductName", name))
        return false;
    const size_t units = name.value_bytes / 2;
    size_t length = 0;
    while (length < units && read16(bytes, name.value + 2 * length) != 0)
        ++length;
    if (length == 0 || length + 1 > capacity)
        return false;
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<wchar_t>(read16(bytes, name.value + 2 * i));
    out[length] = L'\0';
    return true;
}
