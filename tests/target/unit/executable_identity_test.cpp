// The launcher's own path in its two forms, and the canonical forms that let
// two different spellings of one executable's path compare equal.
#include "runtime_env/executable_identity.h"
#include "runtime_env/executable_identity_test_hooks.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

// Paths are put through the launcher's functions and the results compared with what the system
// says of the same file: its short name, its module file name or its identity on the volume. Small
// helpers copy a path into a buffer, because those functions rewrite it in place within a given
// capacity. The tests of the cached own path swap the import of GetModuleFileNameW, to count the
// calls or to make them fail. Checks that need empty caches or expect an abnormal end run in a
// child process, and the tests on disk share a fixture with a scratch directory.
extern "C" decltype(&GetModuleFileNameW) __imp_GetModuleFileNameW;

namespace {

// Counted in wchar_t with the terminator, so a path of up to 4096 units fits.
constexpr size_t kCapacity = 4097;

// The path must be shorter than the capacity, as the copy into the buffer needs room for the
// terminator. The result ends at the first terminator, whatever the buffer holds after it.
std::wstring canonical(const std::wstring& path, size_t capacity = kCapacity)
{
    std::vector<wchar_t> buffer(capacity, L'\0');
    wcscpy(buffer.data(), path.c_str());
    canonicalize_executable_path(buffer.data(), capacity);
    return buffer.data();
}

// Runs the shortening step alone, so a test can tell it from the full canonical form, which also
// follows links.
std::wstring shortened(const std::wstring& path, size_t capacity = kCapacity)
{
    std::vector<wchar_t> buffer(capacity, L'\0');
    wcscpy(buffer.data(), path.c_str());
    shorten_directory_part(buffer.data(), capacity);
    return buffer.data();
}

// GetShortPathNameW returns 0 on failure, and the size it needs when the buffer is too small; both
// give an empty string here. On a volume without short names it succeeds and returns the long
// name.
std::wstring short_name(const std::wstring& path)
{
    wchar_t buffer[kCapacity];
    DWORD n = GetShortPathNameW(path.c_str(), buffer, kCapacity);
    return n == 0 || n >= kCapacity ? std::wstring() : std::wstring(buffer, n);
}

// This call goes through the same import that the tests swap, so it gives the real name only while
// no swap is in place.
std::wstring module_file_name()
{
    wchar_t buffer[kCapacity];
    DWORD n = GetModuleFileNameW(nullptr, buffer, kCapacity);
    return std::wstring(buffer, n);
}

// For C:\d\tool.exe these give C:\d and tool.exe. Without a backslash rfind returns npos, and both
// give the whole path, since npos + 1 wraps to 0.
std::wstring directory_of(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }
std::wstring name_of(const std::wstring& path) { return path.substr(path.rfind(L'\\') + 1); }

// Volume serial number and file index: the same file, however it is named.
bool same_file(const std::wstring& a, const std::wstring& b)
{
    // Access 0 is enough to read the identity, and full sharing avoids a conflict with other open
    // handles. Links are followed, so a path through a link counts as the same file as its target.
    // A path that cannot be opened makes the comparison false.
    auto identity = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
        HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        bool ok = GetFileInformationByHandle(file, &info) != FALSE;
        CloseHandle(file);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return identity(a, x) && identity(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// --- the own executable -------------------------------------------------------

TEST(OwnExecutablePath, BothFormsNameTheRunningExecutable)
{
    const std::wstring module = module_file_name();
    const std::wstring plain = own_executable_path(false);
    const std::wstring resolved = own_executable_path(true);

    // The plain form shortens the directory part only and leaves links in the path as they are.
    EXPECT_EQ(plain, short_name(directory_of(module)) + L"\\" + name_of(module));
    EXPECT_TRUE(same_file(resolved, module)) << resolved << " vs " << module;
    EXPECT_NE(resolved.compare(0, 4, L"\\\\?\\"), 0) << resolved;
    EXPECT_EQ(name_of(resolved), name_of(module)) << "the file name keeps its long form";
    // The resolved form is a fixed point of the canonicalisation.
    EXPECT_EQ(canonical(resolved), resolved);
}

UINT module_name_calls;
decltype(&GetModuleFileNameW) real_module_file_name;

DWORD WINAPI counting_module_file_name(HMODULE module, LPWSTR buffer, DWORD size)
{
    ++module_name_calls;
    return real_module_file_name(module, buffer, size);
}

TEST(OwnExecutablePath, LaterRequestsComeFromTheCache)
{
    ImportSwap swap(&__imp_GetModuleFileNameW, &counting_module_file_name);
    real_module_file_name = swap.original<decltype(&GetModuleFileNameW)>();

    // The counter sees the calls of this program, launcher code included.
    wchar_t probe[MAX_PATH];
    // This call proves that the swap is in effect; without that, a count that stays the same would
    // say nothing about the cache.
    GetModuleFileNameW(nullptr, probe, MAX_PATH);
    ASSERT_EQ(module_name_calls, 1u);

    for (bool resolve : {false, true}) {
        SCOPED_TRACE(resolve ? "resolved form" : "plain form");
        const wchar_t* first = own_executable_path(resolve);  // may fill the cache
        const UINT calls = module_name_calls;
        const wchar_t* second = own_executable_path(resolve);
        // Compares the pointers, not the text: both requests must return the same buffer.
        EXPECT_EQ(second, first);
        EXPECT_EQ(module_name_calls, calls) << "the second request asked the system";
        EXPECT_NE(first[0], L'\0');
    }
}

DWORD WINAPI no_module_file_name(HMODULE, LPWSTR buffer, DWORD size)
{
    if (size > 0)
        buffer[0] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
}

// Both forms are first requested while the system gives no name, and must be empty. The inner
// braces then end the swap, and both must name the running executable, which fails if the empty
// result was kept as a cached one. The child reports through its exit code.
TEST(OwnExecutablePath, EmptyCacheIsFilledAnewOnTheNextRequest)
{
    // A fresh process: the caches start empty there.
    EXPECT_EXIT(
        {
            bool ok = true;
            {
                ImportSwap swap(&__imp_GetModuleFileNameW, &no_module_file_name);
                ok = own_executable_path(true)[0] == L'\0' && own_executable_path(false)[0] == L'\0';
            }
            ok = ok && same_file(own_executable_path(true), module_file_name()) &&
                 same_file(own_executable_path(false), module_file_name());
            _exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// --- strip_extended_prefix -------------------------------------------------------

TEST(StripExtendedPrefix, Table)
{
    // The prefix goes only before a drive letter with its colon, or as the upper-case UNC form,
    // where two backslashes take its place. A volume name has no plain spelling to fall back to,
    // so it stays whole.
    struct {
        const wchar_t* in;
        const wchar_t* out;
    } const cases[] = {
        {L"\\\\?\\C:\\x", L"C:\\x"},
        {L"\\\\?\\z:\\dir\\a.exe", L"z:\\dir\\a.exe"},
        {L"\\\\?\\C:", L"C:"},
        {L"\\\\?\\UNC\\srv\\share\\x", L"\\\\srv\\share\\x"},
        {L"\\\\?\\UNC\\", L"\\\\"},
        {L"\\\\?\\Volume{0b1c5e2a-0000-0000-0000-100000000000}\\x",
         L"\\\\?\\Volume{0b1c5e2a-0000-0000-0000-100000000000}\\x"},
        {L"\\\\?\\", L"\\\\?\\"},
        {L"\\\\?\\C", L"\\\\?\\C"},
        {L"\\\\?\\unc\\srv\\share", L"\\\\?\\unc\\srv\\share"},
        {L"\\\\.\\C:\\x", L"\\\\.\\C:\\x"},
        {L"C:\\x", L"C:\\x"},
        {L"\\\\srv\\share\\x", L"\\\\srv\\share\\x"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "path " << c.in);
        wchar_t buffer[128];
        wcscpy(buffer, c.in);
        strip_extended_prefix(buffer, 128);
        EXPECT_STREQ(buffer, c.out);
    }
}

// --- canonical forms on the disk --------------------------------------------------

class CanonicalForms : public testing::Test {
protected:
    void SetUp() override { root_ = make_scratch_directory(L"identity"); }
    // Runs after a failed assertion or a skip as well, so the tests can return early without
    // removing their files.
    void TearDown() override { remove_tree(root_); }

    // root\<directory>\tool.exe, with the directory made.
    std::wstring make_executable(const std::wstring& directory, const wchar_t* name = L"tool.exe")
    {
        // CreateDirectoryW makes one level and fails on an existing name, so each test passes a
        // single new name. The check is an EXPECT because ASSERT cannot be used in a function that
        // returns a value.
        std::wstring dir = root_ + L"\\" + directory;
        EXPECT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
        std::wstring file = dir + L"\\" + name;
        write_file(file);
        return file;
    }

    std::wstring root_;
};

TEST_F(CanonicalForms, LongDirectoryNameComesOutInItsShortForm)
{
    const std::wstring file = make_executable(L"A rather long directory name", L"Long Executable Name.exe");
    const std::wstring short_directory = short_name(directory_of(file));
    ASSERT_FALSE(short_directory.empty());
    if (name_of(short_directory) == L"A rather long directory name")
        GTEST_SKIP() << "no short names on this volume";

    EXPECT_EQ(shortened(file), short_directory + L"\\Long Executable Name.exe");
    // Long and short spellings of one file have one canonical form.
    const std::wstring by_short_name = short_directory + L"\\" + name_of(short_name(file));
    // If both spellings were the same text, the comparison of their canonical forms would prove
    // nothing.
    ASSERT_NE(by_short_name, file);
    EXPECT_EQ(canonical(by_short_name), canonical(file));
    EXPECT_EQ(canonical(file), short_name(directory_of(canonical(file))) + L"\\Long Executable Name.exe");
}

TEST_F(CanonicalForms, PathsThatCannotBeShortenedStayAsTheyWere)
{
    // The short name lookup fails for a missing directory; the buffer must then keep its text
    // rather than come back empty.
    const std::wstring missing_directory = root_ + L"\\no such directory\\tool.exe";
    const wchar_t* cases[] = {
        L"",
        L"no_such_file_here.exe",
        L"no such file here.exe",
        missing_directory.c_str(),
    };
    for (const wchar_t* path : cases) {
        SCOPED_TRACE(testing::Message() << "path " << path);
        EXPECT_EQ(shortened(path), path);
        EXPECT_EQ(canonical(path), path);
    }
}

TEST_F(CanonicalForms, PathWithoutBackslashIsShortenedAsAWhole)
{
    const std::wstring file = make_executable(L"d", L"A long file name.exe");
    wchar_t saved[kCapacity];
    // The current directory belongs to the whole process. It is set back before the checks, and
    // before TearDown, because Windows does not remove a directory that is some process's current
    // one.
    GetCurrentDirectoryW(kCapacity, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(directory_of(file).c_str()));
    const std::wstring expected = short_name(L"A long file name.exe");
    const std::wstring result = shortened(L"A long file name.exe");
    SetCurrentDirectoryW(saved);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(result, expected);
}

// A mount-point reparse point on the empty directory `link`, leading to
// `target`: substitute name "\??\<target>", print name "<target>".
bool make_junction(const std::wstring& link, const std::wstring& target)
{
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    HANDLE directory = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (directory == INVALID_HANDLE_VALUE)
        return false;
    const std::wstring substitute = L"\\??\\" + target;
    const USHORT substitute_bytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
    const USHORT print_bytes = static_cast<USHORT>(target.size() * sizeof(wchar_t));
    // Each name has its own terminator, left zero by the zero-filled buffer. For the target C:\dir
    // the names take 20 and 12 bytes, so this is 36, the buffer is 52 bytes and the print name
    // starts at byte 38.
    const USHORT path_bytes = substitute_bytes + sizeof(wchar_t) + print_bytes + sizeof(wchar_t);
    std::vector<BYTE> buffer(8 + 8 + path_bytes, 0);
    auto put16 = [&](size_t at, USHORT v) { memcpy(&buffer[at], &v, 2); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(&buffer[0], &tag, 4);
    put16(4, static_cast<USHORT>(8 + path_bytes));  // reparse data length
    put16(8, 0);                                     // substitute name offset
    put16(10, substitute_bytes);
    put16(12, static_cast<USHORT>(substitute_bytes + sizeof(wchar_t)));  // print name offset
    put16(14, print_bytes);
    memcpy(&buffer[16], substitute.c_str(), substitute_bytes);
    memcpy(&buffer[16 + substitute_bytes + sizeof(wchar_t)], target.c_str(), print_bytes);
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(directory, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                              nullptr, 0, &returned, nullptr);
    CloseHandle(directory);
    return ok != FALSE;
}

TEST_F(CanonicalForms, DirectoryLinkIsFollowedByTheResolvedFormOnly)
{
    const std::wstring file = make_executable(L"real");
    const std::wstring link = root_ + L"\\linked";
    const std::wstring through_link = link + L"\\tool.exe";
    // A directory symbolic link where the system makes a working one, else a junction.
    const char* kind = "symbolic link";
    if (!CreateSymbolicLinkW(link.c_str(), directory_of(file).c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        !same_file(through_link, file)) {
        // Whatever the first try left under this name must go, since make_junction begins by
        // creating a directory there and fails if the name is taken.
        remove_tree(link);
        kind = "junction";
        if (!make_junction(link, directory_of(file)) || !same_file(through_link, file))
            GTEST_SKIP() << "neither a directory symbolic link nor a junction that leads to the file can be made here";
    }
    RecordProperty("directory_link", kind);

    EXPECT_EQ(canonical(through_link), canonical(file)) << kind;
    // Shortening keeps the link's own name in the path, ending in linked\tool.exe, while the
    // canonical form leads to the directory named real. That is why the two must differ.
    EXPECT_EQ(shortened(through_link), short_name(link) + L"\\tool.exe") << kind;
    EXPECT_NE(canonical(through_link), shortened(through_link)) << kind;
}

// --- capacity ----------------------------------------------------------------------

TEST(CanonicalCapacity, ResultThatDoesNotFitIsAnAbnormalEnd)
{
    // Exit code 3 is what abort gives, and the pattern asks for an empty error output; _exit(0) is
    // reached only if the call returns, which fails the check. The first buffer holds just the
    // bare name: for x.exe that is 6 units, while even C:\x.exe needs 9. In the second, the
    // terminator stands at index 9, beyond the stated capacity of 4.
    const std::wstring module = module_file_name();
    // The final path of the running executable is longer than its bare name.
    EXPECT_EXIT(
        {
            SetCurrentDirectoryW(directory_of(module).c_str());
            std::wstring name = name_of(module);
            std::vector<wchar_t> buffer(name.size() + 1);
            wcscpy(buffer.data(), name.c_str());
            canonicalize_executable_path(buffer.data(), name.size() + 1);
            _exit(0);
        },
        testing::ExitedWithCode(3), "^$");
    // No terminator within the capacity.
    EXPECT_EXIT(
        {
            wchar_t buffer[] = L"C:\\abcdef";
            canonicalize_executable_path(buffer, 4);
            _exit(0);
        },
        testing::ExitedWithCode(3), "^$");
}

}  // namespace
