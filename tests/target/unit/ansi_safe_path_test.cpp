// The run directory in a form that the ANSI code page holds: short names for
// the folders it cannot hold, only when every such folder has one; the path
// as it was otherwise, never half converted.
#include "runtime_env/ansi_safe_path.h"
#include "runtime_env/ansi_safe_path_test_hooks.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>

extern "C" decltype(&GetShortPathNameW) __imp_GetShortPathNameW;
extern "C" decltype(&GetACP) __imp_GetACP;

namespace {

constexpr size_t kCapacity = 4096;
const wchar_t kCyrillic[] = L"\u041f\u043e\u043b\u044c\u0437\u043e\u0432\u0430\u0442\u0435\u043b\u044c";
const wchar_t kCjk[] = L"\u7528\u6237";

std::wstring made_safe(const std::wstring& path)
{
    wchar_t buffer[kCapacity];
    wcscpy(buffer, path.c_str());
    make_ansi_safe(buffer, kCapacity);
    return buffer;
}

// The path as the system names it by short names, or empty.
std::wstring short_form(const std::wstring& path)
{
    wchar_t buffer[kCapacity];
    const DWORD length = GetShortPathNameW(path.c_str(), buffer, kCapacity);
    return length == 0 || length >= kCapacity ? std::wstring() : std::wstring(buffer, length);
}

bool is_ascii(const std::wstring& text)
{
    for (wchar_t c : text)
        if (c >= 0x80)
            return false;
    return true;
}

class AnsiSafePath : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = make_scratch_directory(L"ansi") + L"\\";
        unsafe_ = scratch_ + kCyrillic + L"\\" + kCjk;
        CreateDirectoryW((scratch_ + kCyrillic).c_str(), nullptr);
        CreateDirectoryW(unsafe_.c_str(), nullptr);
        ASSERT_TRUE(is_directory(unsafe_));
        ASSERT_TRUE(is_ascii(scratch_)) << "the scratch folder must be ASCII for these cases";
    }
    void TearDown() override { remove_tree(scratch_.substr(0, scratch_.size() - 1)); }

    std::wstring scratch_;
    std::wstring unsafe_;
};

TEST_F(AnsiSafePath, PathThatTheCodePageHoldsStaysAsItIs)
{
    const std::wstring path = scratch_ + L"plain\\onefile_1_000001_AAAAAAAAAAA";
    EXPECT_EQ(made_safe(path), path);
}

TEST_F(AnsiSafePath, UnsafeFoldersGetTheirShortNamesAndTheRunNameStays)
{
    ASSERT_NE(GetACP(), static_cast<UINT>(CP_UTF8));
    const std::wstring safe = made_safe(unsafe_ + L"\\onefile_1_000001_AAAAAAAAAAA");
    EXPECT_TRUE(is_ascii(safe));
    // The two unsafe folders by their short names; the ASCII folders above
    // keep their long names.
    const std::wstring all_short = short_form(unsafe_);
    const size_t cjk = all_short.rfind(L'\\');
    const size_t cyrillic = all_short.rfind(L'\\', cjk - 1);
    EXPECT_EQ(safe, scratch_ + all_short.substr(cyrillic + 1) + L"\\onefile_1_000001_AAAAAAAAAAA");
    // The same folder by either name.
    EXPECT_TRUE(is_directory(safe.substr(0, safe.rfind(L'\\'))));
}

TEST_F(AnsiSafePath, AFolderThatIsNotThereYetLeavesTheWholePathAsItIs)
{
    const std::wstring path = unsafe_ + L"\\" + kCjk + L"new\\onefile_1_000001_AAAAAAAAAAA";
    EXPECT_EQ(made_safe(path), path);
}

TEST_F(AnsiSafePath, FolderWithoutAShortNameLeavesTheWholePathAsItIs)
{
    // The CJK folder has no short name (its volume answers with the long
    // one); the Cyrillic folder above it has one, and is not used alone.
    static ImportSwap* swap;
    ImportSwap no_short_name(&__imp_GetShortPathNameW, +[](LPCWSTR path, LPWSTR out, DWORD size) -> DWORD {
        const size_t length = wcslen(path);
        if (length >= 2 && wcscmp(path + length - 2, kCjk) == 0)
            return GetFullPathNameW(path, size, out, nullptr);
        return swap->original<decltype(&GetShortPathNameW)>()(path, out, size);
    });
    swap = &no_short_name;
    const std::wstring path = unsafe_ + L"\\onefile_1_000001_AAAAAAAAAAA";
    EXPECT_EQ(made_safe(path), path);
}

TEST_F(AnsiSafePath, Utf8CodePageHoldsEverything)
{
    ImportSwap utf8(&__imp_GetACP, +[]() -> UINT { return CP_UTF8; });
    const std::wstring path = unsafe_ + L"\\onefile_1_000001_AAAAAAAAAAA";
    EXPECT_EQ(made_safe(path), path);
    EXPECT_TRUE(ansi_code_page_holds(path.c_str(), path.size()));
    const wchar_t lone_surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b'};
    EXPECT_FALSE(ansi_code_page_holds(lone_surrogate, 3));
}

}  // namespace
