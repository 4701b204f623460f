// What counts as a link for the run directory's removal and the sweep: a
// reparse point whose tag is a name surrogate, nothing else; and the name
// on its volume that both judge entries by.
#include "base/extended_path.h"
#include "run_directory/entry_identity.h"
#include "run_directory/tree_removal.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A table of attribute and tag pairs goes through is_link, a name read from an open handle is
// compared with the path the file was made at, and a tree holding a junction is removed while the
// junction's target is watched. The first test needs no disk; the other two build a scratch
// directory and remove it at their end. Where make_junction fails, the junction test is skipped
// and reports the last error which that helper keeps for it.
struct TagCase {
    const char* what;
    DWORD attributes;
    DWORD tag;
    bool link;
};

constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

// Tag values as the system documents them.
const TagCase kTags[] = {
    {"symbolic link to a file", kReparse, 0xA000000C, true},
    {"symbolic link to a folder", kFolder, 0xA000000C, true},
    {"junction (mount point)", kFolder, 0xA0000003, true},
    {"WSL symbolic link", kReparse, 0xA000001D, true},
    {"container link", kReparse, 0xA0000027, true},
    {"project link (name surrogate)", kFolder, 0xA0001027, true},
    {"cloud-file placeholder", kReparse, 0x9000001A, false},
    {"cloud-file placeholder folder", kFolder, 0x9000101A, false},
    {"cloud-file placeholder, last kind", kFolder, 0x9000F01A, false},
    {"OneDrive", kFolder, 0x80000021, false},
    {"deduplicated file", kReparse, 0x80000013, false},
    {"overlay (compressed) file", kReparse, 0x80000017, false},
    {"app execution alias", kReparse, 0x8000001B, false},
    {"hierarchical storage", kReparse, 0xC0000004, false},
    {"Unix socket", kReparse, 0x80000023, false},
    {"tag without the Microsoft bit, name surrogate", kReparse, 0x20000001, true},
    {"tag of no known kind", kReparse, 0x00000001, false},
    {"surrogate tag on an entry that is no reparse point", FILE_ATTRIBUTE_DIRECTORY, 0xA0000003, false},
    {"plain file", FILE_ATTRIBUTE_NORMAL, 0, false},
};

// The name surrogate bit of a tag is 0x20000000: 0xA000000C has it and is a link, 0x9000001A lacks
// it and is not. The tag alone does not decide, as the row with 0xA0000003 and no reparse
// attribute shows.
TEST(EntryIdentity, OnlyNameSurrogateTagsAreLinks)
{
    for (const TagCase& c : kTags)
        EXPECT_EQ(is_link(c.attributes, c.tag), c.link) << c.what;
}

// The prefix lifts the MAX_PATH limit, which the longer paths below exceed. It also switches off
// path normalisation, so the path must be full and written with backslashes.
std::wstring extended(const std::wstring& path)
{
    return L"\\\\?\\" + path;
}

void make_file(const std::wstring& path, const char* content)
{
    HANDLE file = CreateFileW(extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << testing::PrintToString(path);
    DWORD written = 0;
    WriteFile(file, content, static_cast<DWORD>(strlen(content)), &written, nullptr);
    CloseHandle(file);
}

TEST(EntryIdentity, NameOnVolumeIsTheWholePathWithoutTheDrive)
{
    const std::wstring root = make_scratch_directory(L"names");
    // Each round's directory ends one unit past its length, since every step adds a backslash too.
    // For 300 the path starts at the root's size plus 4, grows by 201 to 205 and then by 96 to
    // 301. No single name exceeds 200 units, which keeps it below the limit for one component.
    for (size_t length : {10u, 300u, 2000u}) {
        std::wstring path = root + L"\\" + std::to_wstring(length);
        ASSERT_TRUE(CreateDirectoryW(extended(path).c_str(), nullptr));
        while (path.size() < root.size() + length) {
            path += L"\\" + std::wstring(std::min<size_t>(200, root.size() + length - path.size()), L'n');
            ASSERT_TRUE(CreateDirectoryW(extended(path).c_str(), nullptr));
        }
        path += L"\\file.txt";
        make_file(path, "x");
        HANDLE file = CreateFileW(extended(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        auto* name = new VolumeName;
        EXPECT_TRUE(read_name_on_volume(file, *name));
        CloseHandle(file);
        // "C:\dir\file" is "\dir\file" on its volume.
        EXPECT_EQ(std::wstring(name->name), path.substr(2)) << length;
        // The length leaves out the terminator and the drive's two units: in the round for 300 it
        // is the root's size plus 301 and 9, less 2.
        EXPECT_EQ(name->length, path.size() - 2);
        delete name;
    }
    remove_tree(root);
}

// A folder's name as read for joining names to it: the root's "\" reads as
// "", any other folder as its whole name on the volume; the name matches
// its own path in any case and no other.
TEST(EntryIdentity, FolderOnVolumeReadsTheRootAsEmpty)
{
    const std::wstring scratch = make_scratch_directory(L"folders");
    const std::wstring drive = scratch.substr(0, 3);  // "C:\"
    struct FolderCase {
        std::wstring path;
        std::wstring name;
    };
    const FolderCase cases[] = {
        {drive, L""},
        {scratch, scratch.substr(2)},
    };
    auto* name = new VolumeName;
    for (const FolderCase& c : cases) {
        HANDLE folder = CreateFileW(c.path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(folder, INVALID_HANDLE_VALUE) << testing::PrintToString(c.path);
        BY_HANDLE_FILE_INFORMATION info;
        EXPECT_TRUE(read_folder_on_volume(folder, info, *name)) << testing::PrintToString(c.path);
        EXPECT_EQ(std::wstring(name->name), c.name);
        EXPECT_EQ(name->length, c.name.size());
        EXPECT_NE(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
        if (!c.name.empty()) {
            std::wstring upper = c.name;
            CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
            EXPECT_TRUE(has_name_on_volume(folder, upper.c_str(), *name));
            EXPECT_TRUE(lies_at(folder, info, info.dwVolumeSerialNumber, c.name.c_str(), *name));
            EXPECT_FALSE(lies_at(folder, info, info.dwVolumeSerialNumber + 1, c.name.c_str(), *name));
            EXPECT_FALSE(has_name_on_volume(folder, (c.name + L"x").c_str(), *name));
            EXPECT_FALSE(has_name_on_volume(folder, c.name.substr(0, c.name.size() - 1).c_str(), *name));
        }
        CloseHandle(folder);
    }
    delete name;
    remove_tree(scratch);
}

// A junction at `link` to `target` (both full paths); false where the file
// system cannot make one (Wine).
bool make_junction(const std::wstring& link, const std::wstring& target)
{
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    const std::wstring substitute = L"\\??\\" + target;
    const USHORT substitute_bytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
    const USHORT print_bytes = static_cast<USHORT>(target.size() * sizeof(wchar_t));
    // Header (8 bytes), four offsets and lengths (8), both names with terminators.
    std::vector<unsigned char> buffer(16 + substitute_bytes + print_bytes + 4);
    auto put16 = [&](size_t at, USHORT value) { memcpy(&buffer[at], &value, 2); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(&buffer[0], &tag, 4);
    // This length leaves out the 8-byte header, and the name offsets count from byte 16. For the
    // target C:\t the names take 16 and 8 bytes and the buffer 44, so this field holds 36 and the
    // print name has offset 18.
    put16(4, static_cast<USHORT>(buffer.size() - 8));
    put16(8, 0);
    put16(10, substitute_bytes);
    put16(12, static_cast<USHORT>(substitute_bytes + 2));
    put16(14, print_bytes);
    memcpy(&buffer[16], substitute.c_str(), substitute_bytes);
    memcpy(&buffer[16 + substitute_bytes + 2], target.c_str(), print_bytes);
    // Backup semantics let a directory be opened at all, and the reparse flag opens the entry
    // itself rather than what it leads to.
    HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD returned = 0;
    const bool made = handle != INVALID_HANDLE_VALUE &&
                      DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    if (!made) {
        // RemoveDirectoryW may change the last error, so it is put back for the caller's skip
        // message.
        const DWORD error = GetLastError();
        RemoveDirectoryW(link.c_str());
        SetLastError(error);
    }
    return made;
}

TEST(EntryIdentity, JunctionInsideTheRunDirectoryGoesAsALink)
{
    const std::wstring root = make_scratch_directory(L"junction");
    // A sibling of the run directory, so only the junction leads from the removed tree to it.
    const std::wstring outside = root + L"\\outside";
    const std::wstring run = root + L"\\onefile_1_000000_AAAAAAAAAAA";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    make_file(outside + L"\\canary.txt", "must survive");
    ASSERT_TRUE(CreateDirectoryW(run.c_str(), nullptr));
    make_file(run + L"\\app.dll", "module");
    if (!make_junction(run + L"\\linked", outside)) {
        const DWORD error = GetLastError();
        remove_tree(root);
        GTEST_SKIP() << "this file system makes no junctions (error " << error << ")";
    }
    remove_directory_tree(run.c_str());
    EXPECT_FALSE(directory_exists(run.c_str()));
    // The canary would be gone if the removal had walked through the junction instead of deleting
    // the link itself.
    EXPECT_NE(GetFileAttributesW((outside + L"\\canary.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    remove_tree(root);
}

}  // namespace
