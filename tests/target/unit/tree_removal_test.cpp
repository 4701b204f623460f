// The run directory's removal: whole trees at any path length, read-only
// entries, hard links out of the tree, and nothing outside the tree touched
// (the current directory above all).
#include "base/extended_path.h"
#include "run_directory/tree_removal.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

extern "C" decltype(&NtSetInformationFile) __imp_NtSetInformationFile;

namespace {

// Builds real trees in a scratch folder, removes them with remove_directory_tree, and checks both
// that the tree is gone and that its surroundings kept their content. The helpers reach the disk
// through extended-length paths, so set-up and checks still work where plain paths stop at
// MAX_PATH. The prefix is simply put in front, so callers pass absolute drive paths with
// backslashes that don't carry it yet. The last test covers make_extended_path by itself, without
// touching the disk.
std::wstring extended(const std::wstring& path)
{
    return L"\\\\?\\" + path;
}

// A failed ASSERT here leaves only this helper; the calling test records the failure and runs on.
void make_file(const std::wstring& path, const char* content, DWORD attributes = 0)
{
    HANDLE file = CreateFileW(extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot make " << testing::PrintToString(path);
    DWORD written = 0;
    WriteFile(file, content, static_cast<DWORD>(strlen(content)), &written, nullptr);
    CloseHandle(file);
    // Attributes come last, after the content is written and the handle closed; 0 leaves the file
    // as it was created.
    if (attributes != 0)
        SetFileAttributesW(extended(path).c_str(), attributes);
}

// Makes one level only, so callers create the parents first, from the top down.
void make_directory(const std::wstring& path)
{
    ASSERT_TRUE(CreateDirectoryW(extended(path).c_str(), nullptr)) << testing::PrintToString(path);
}

// Returns at most the first 256 bytes. A file that can't be opened gives "<missing>", so a
// comparison with the expected text fails and shows why.
std::string content_of(const std::wstring& path)
{
    HANDLE file = CreateFileW(extended(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    char buffer[256];
    DWORD got = 0;
    ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(file);
    return std::string(buffer, got);
}

// True for files and folders alike.
bool present(const std::wstring& path)
{
    return GetFileAttributesW(extended(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

class TreeRemoval : public testing::Test {
protected:
    void SetUp() override
    {
        root_ = make_scratch_directory(L"removal");
        // Canaries beside the tree, one with a name that the tree's name begins.
        make_file(root_ + L"\\canary.txt", "beside");
        make_directory(root_ + L"\\onefile_x_sibling");
        make_file(root_ + L"\\onefile_x_sibling\\canary.txt", "sibling");
    }
    // Uses the test helper's own walk, so leftovers go even when the removal under test has
    // failed.
    void TearDown() override { remove_tree(root_); }

    // Compares content rather than mere presence, so a canary that was emptied counts as damage
    // too.
    void expect_canaries()
    {
        EXPECT_EQ(content_of(root_ + L"\\canary.txt"), "beside");
        EXPECT_EQ(content_of(root_ + L"\\onefile_x_sibling\\canary.txt"), "sibling");
    }

    std::wstring root_;
};

TEST_F(TreeRemoval, RemovesNestedTreesAtEveryPathLength)
{
    // Run directories around MAX_PATH and far beyond it, each with nested
    // folders whose own paths pass 260 units.
    for (size_t length : {200u, 247u, 251u, 255u, 259u, 260u, 261u, 300u, 700u, 2000u}) {
        SCOPED_TRACE(testing::Message() << "run directory of " << length << " units");
        std::wstring tree = root_ + L"\\onefile_x";
        make_directory(tree);
        // Each step adds a separator and up to 120 letters, which keeps every name below the
        // 255-unit limit of one path component. From 60 units towards 300 it goes 60, 181 (1 +
        // 120), 300 (1 + 118).
        while (tree.size() + 1 < length) {
            tree += L"\\" + std::wstring(std::min<size_t>(120, length - tree.size() - 1), L'p');
            make_directory(tree);
        }
        // The larger value applies when the scratch path is already so long that root_ plus the 10
        // units of "\onefile_x" exceeds the wanted length; the loop then adds nothing.
        ASSERT_EQ(tree.size(), std::max<size_t>(length, root_.size() + 10));
        // Adds 159 units (6 + 150 + 3), so even the 200-unit run directory holds a folder at 359.
        const std::wstring deep = tree + L"\\data\\" + std::wstring(150, L'd') + L"\\er";
        make_directory(tree + L"\\data");
        make_directory(tree + L"\\data\\" + std::wstring(150, L'd'));
        make_directory(deep);
        make_file(deep + L"\\leaf.cfg", "leaf");
        make_file(tree + L"\\app.dll", "module");

        // Passed without the prefix, even at 2000 units: coping with the length is up to the
        // function.
        remove_directory_tree(tree.c_str());

        EXPECT_FALSE(present(tree));
        EXPECT_FALSE(directory_exists(tree.c_str()));
        // Shows that directory_exists can also say yes; otherwise the check above would prove
        // little.
        EXPECT_TRUE(directory_exists(root_.c_str()));
        // The removal takes only the innermost folder, so the chain of p folders above it is
        // cleared here and the next length can create onefile_x anew.
        remove_tree(root_ + L"\\onefile_x");
        expect_canaries();
    }
}

TEST_F(TreeRemoval, LeavesTheCurrentDirectoryAlone)
{
    // The current directory is where a lost path would land.
    const std::wstring cwd = root_ + L"\\cwd";
    make_directory(cwd);
    // Has the same name as the folder inside the tree, so a removal that fell back to relative
    // names would hit it.
    make_directory(cwd + L"\\sub");
    make_file(cwd + L"\\sub\\keep.txt", "keep");
    make_file(cwd + L"\\keep.txt", "keep");
    // Pads the tree to exactly 250 units. It is itself below MAX_PATH, but the file inside passes
    // it: 250 + 4 for "\sub" + 41 for the file makes 295.
    std::wstring tree = root_ + L"\\" + std::wstring(250 - root_.size() - 1, L't');
    make_directory(tree);
    make_directory(tree + L"\\sub");
    make_file(tree + L"\\sub\\" + std::wstring(40, L'f'), "x");

    wchar_t saved[4096];
    GetCurrentDirectoryW(4096, saved);
    SetCurrentDirectoryW(cwd.c_str());
    remove_directory_tree(tree.c_str());
    // Put back before TearDown, because Windows won't remove a folder that is a process's current
    // directory.
    SetCurrentDirectoryW(saved);

    EXPECT_FALSE(present(tree));
    EXPECT_EQ(content_of(cwd + L"\\keep.txt"), "keep");
    EXPECT_EQ(content_of(cwd + L"\\sub\\keep.txt"), "keep");
    expect_canaries();
}

TEST_F(TreeRemoval, ReadOnlyEntriesAreMadeWritableAndRemoved)
{
    const std::wstring tree = root_ + L"\\onefile_x";
    make_directory(tree);
    make_directory(tree + L"\\locked");
    // Windows refuses to delete read-only files and folders, so one entry whose attribute stayed
    // set would keep its parents from being removed as well.
    make_file(tree + L"\\locked\\settings.ini", "ro", FILE_ATTRIBUTE_READONLY);
    make_file(tree + L"\\readme.txt", "ro", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesW(extended(tree + L"\\locked").c_str(), FILE_ATTRIBUTE_READONLY);

    remove_directory_tree(tree.c_str());

    EXPECT_FALSE(present(tree));
    expect_canaries();
}

TEST_F(TreeRemoval, HardLinkRemovedButItsFileKeepsContentAndAttribute)
{
    const std::wstring outside = root_ + L"\\outside.dat";
    // Attributes belong to the file, not to one of its names. Clearing read-only through the link
    // inside the tree therefore clears it here too, and the check at the end requires it to be set
    // again.
    make_file(outside, "shared", FILE_ATTRIBUTE_READONLY);
    const std::wstring tree = root_ + L"\\onefile_x";
    make_directory(tree);
    // Skipping ends the test body, but TearDown still removes the scratch folder.
    if (!CreateHardLinkW((tree + L"\\linked.dat").c_str(), outside.c_str(), nullptr))
        GTEST_SKIP() << "no hard links here, error " << GetLastError();

    remove_directory_tree(tree.c_str());

    EXPECT_FALSE(present(tree));
    EXPECT_EQ(content_of(outside), "shared");
    EXPECT_NE(GetFileAttributesW(outside.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_NORMAL);
    expect_canaries();
}

TEST_F(TreeRemoval, FileAtTheRunDirectorysPathIsLeftAlone)
{
    const std::wstring file = root_ + L"\\onefile_x";
    make_file(file, "not ours");
    // The path names a file, not a folder, so the call must neither delete nor change it.
    remove_directory_tree(file.c_str());
    EXPECT_EQ(content_of(file), "not ours");
    EXPECT_FALSE(directory_exists(file.c_str()));
}

// Many files in nested folders, a read-only one, a hard link to a file
// outside and a file held open without delete sharing, removed by the walk
// alone and with helper threads, on every processor and on one: what can go
// goes in one call, the held file stays with the folders that hold it, and
// nothing outside changes.
TEST_F(TreeRemoval, ManyFilesWithAndWithoutHelpersOnEveryProcessorAndOnOne)
{
    DWORD_PTR process_mask = 0, system_mask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
    const std::wstring outside = root_ + L"\\outside.dat";
    make_file(outside, "shared", FILE_ATTRIBUTE_READONLY);
    struct Case {
        unsigned helpers;
        DWORD_PTR mask;
    };
    for (const Case c : {Case{0, process_mask}, Case{2, process_mask}, Case{0, 1}, Case{2, 1}, Case{3, 1}}) {
        SCOPED_TRACE(testing::Message() << c.helpers << " helpers, affinity " << c.mask);
        ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), c.mask));
        const std::wstring tree = root_ + L"\\onefile_x";
        make_directory(tree);
        for (int a = 0; a < 4; ++a) {
            const std::wstring level1 = tree + L"\\lib" + std::to_wstring(a);
            make_directory(level1);
            for (int b = 0; b < 3; ++b) {
                const std::wstring level2 = level1 + L"\\__pycache__" + std::to_wstring(b);
                make_directory(level2);
                for (int f = 0; f < 40; ++f)
                    make_file(level2 + L"\\m" + std::to_wstring(f) + L".pyc", "compiled");
            }
            for (int f = 0; f < 30; ++f)
                make_file(level1 + L"\\m" + std::to_wstring(f) + L".py", "source");
        }
        // One folder so full that listing it again could not hide a share
        // of its files that a thread failed to remove.
        make_directory(tree + L"\\locale");
        for (int f = 0; f < 600; ++f)
            make_file(tree + L"\\locale\\t" + std::to_wstring(f) + L".mo", "translated");
        make_file(tree + L"\\lib1\\settings.ini", "ro", FILE_ATTRIBUTE_READONLY);
        const bool linked = CreateHardLinkW((tree + L"\\lib2\\__pycache__1\\linked.dat").c_str(), outside.c_str(),
                                            nullptr) != FALSE;
        const std::wstring held_path = tree + L"\\lib3\\__pycache__2\\held.pyc";
        make_file(held_path, "held");
        HANDLE held = CreateFileW(held_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);

        remove_directory_tree(tree.c_str(), nullptr, c.helpers);

        EXPECT_TRUE(present(held_path));
        EXPECT_FALSE(present(tree + L"\\lib3\\__pycache__2\\m0.pyc"));
        for (const wchar_t* gone :
             {L"\\locale", L"\\lib0", L"\\lib1", L"\\lib2", L"\\lib3\\__pycache__0", L"\\lib3\\m0.py"})
            EXPECT_FALSE(present(tree + gone)) << testing::PrintToString(std::wstring(gone));
        CloseHandle(held);
        remove_directory_tree(tree.c_str(), nullptr, c.helpers);
        EXPECT_FALSE(present(tree));
        EXPECT_EQ(content_of(outside), "shared");
        if (linked) {
            EXPECT_NE(GetFileAttributesW(outside.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
        }
        expect_canaries();
    }
    SetProcessAffinityMask(GetCurrentProcess(), process_mask);
    SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_NORMAL);
}

decltype(&NtSetInformationFile) system_set_information;
SRWLOCK deleting_threads_lock = SRWLOCK_INIT;
std::set<DWORD> deleting_threads;
std::atomic<bool> removal_returned{false};
std::atomic<int> late_deletions{0};

// Every change the removal makes to an entry (deletion above all), with the
// thread that makes it; slowed a little, so that the helpers woken for a
// listing find files left to take.
NTSTATUS NTAPI recording_set_information(HANDLE handle, IO_STATUS_BLOCK* io, void* information, ULONG length,
                                         FILE_INFORMATION_CLASS information_class)
{
    AcquireSRWLockExclusive(&deleting_threads_lock);
    deleting_threads.insert(GetCurrentThreadId());
    ReleaseSRWLockExclusive(&deleting_threads_lock);
    if (removal_returned.load())
        ++late_deletions;
    Sleep(1);
    return system_set_information(handle, io, information, length, information_class);
}

// The helpers take their share of a full folder's files (the walk alone
// would delete them all too, only later), and none of them touches an entry
// once the removal has returned; on one processor as on all.
TEST_F(TreeRemoval, HelpersShareTheFilesAndAreDoneWhenTheRemovalReturns)
{
    DWORD_PTR process_mask = 0, system_mask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
    for (const DWORD_PTR mask : {process_mask, DWORD_PTR{1}}) {
        SCOPED_TRACE(testing::Message() << "affinity " << mask);
        ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), mask));
        const std::wstring tree = root_ + L"\\onefile_shared";
        make_directory(tree);
        make_directory(tree + L"\\lib");
        for (int f = 0; f < 300; ++f)
            make_file(tree + L"\\lib\\m" + std::to_wstring(f) + L".py", "module");
        deleting_threads.clear();
        late_deletions = 0;
        removal_returned = false;
        {
            ImportSwap swap(&__imp_NtSetInformationFile, &recording_set_information);
            system_set_information = swap.original<decltype(&NtSetInformationFile)>();
            remove_directory_tree(tree.c_str(), nullptr, 2);
            removal_returned = true;
            Sleep(100);
        }
        EXPECT_FALSE(present(tree));
        EXPECT_GE(deleting_threads.size(), 2u) << "the helpers deleted nothing";
        EXPECT_EQ(late_deletions.load(), 0);
        expect_canaries();
    }
    SetProcessAffinityMask(GetCurrentProcess(), process_mask);
}

SRWLOCK marks_lock = SRWLOCK_INIT;
std::vector<std::wstring> marked;  // object names, in the order of their deletion marks

// Every deletion mark, with the name of what it marks; slowed, so that the
// helpers are still at a folder's files while the walk goes on.
NTSTATUS NTAPI ordering_set_information(HANDLE handle, IO_STATUS_BLOCK* io, void* information, ULONG length,
                                        FILE_INFORMATION_CLASS information_class)
{
    constexpr int kDisposition = 13, kDispositionEx = 64;
    if (information_class == kDisposition || information_class == kDispositionEx) {
        alignas(8) unsigned char buffer[4096];
        ULONG got = 0;
        if (NtQueryObject(handle, ObjectNameInformation, buffer, sizeof buffer, &got) >= 0) {
            const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
            AcquireSRWLockExclusive(&marks_lock);
            marked.emplace_back(name->Buffer, name->Length / sizeof(wchar_t));
            ReleaseSRWLockExclusive(&marks_lock);
        }
        Sleep(1);
    }
    return system_set_information(handle, io, information, length, information_class);
}

// The helpers delete a listing's files while the walk goes on with its
// folders; a folder is marked for deletion only after every file below it.
TEST_F(TreeRemoval, FolderGoesOnlyAfterTheHelpersAreDoneWithItsFiles)
{
    const std::wstring tree = root_ + L"\\onefile_order";
    make_directory(tree);
    const std::vector<std::wstring> folders = {L"\\lib", L"\\lib\\sub", L"\\lib\\sub\\deeper", L"\\other"};
    for (const std::wstring& folder : folders) {
        make_directory(tree + folder);
        for (int f = 0; f < (folder == L"\\lib" ? 200 : 30); ++f)
            make_file(tree + folder + L"\\m" + std::to_wstring(f) + L".py", "module");
    }
    marked.clear();
    {
        ImportSwap swap(&__imp_NtSetInformationFile, &ordering_set_information);
        system_set_information = swap.original<decltype(&NtSetInformationFile)>();
        remove_directory_tree(tree.c_str(), nullptr, 2);
    }
    EXPECT_FALSE(present(tree));
    for (const std::wstring& folder : folders) {
        size_t folder_mark = marked.size();
        size_t last_below = 0, below = 0;
        for (size_t i = 0; i < marked.size(); ++i) {
            const std::wstring& name = marked[i];
            const std::wstring own = L"onefile_order" + folder;
            if (folder_mark == marked.size() && name.size() >= own.size() &&
                name.compare(name.size() - own.size(), own.size(), own) == 0)
                folder_mark = i;
            if (name.find(L"onefile_order" + folder + L"\\") != std::wstring::npos) {
                last_below = i;
                ++below;
            }
        }
        ASSERT_LT(folder_mark, marked.size()) << testing::PrintToString(folder) << " never marked";
        EXPECT_GE(below, 30u) << testing::PrintToString(folder);
        EXPECT_LT(last_below, folder_mark) << testing::PrintToString(folder) << " marked before a file below it";
    }
    expect_canaries();
}

TEST(RemovalHelpers, OneFewerThanTheProcessorsAtMostTheCap)
{
    DWORD_PTR process_mask = 0, system_mask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
    const unsigned processors = static_cast<unsigned>(__builtin_popcountll(process_mask));
    EXPECT_EQ(removal_helper_count(), std::min(processors - 1, kMaxRemovalHelpers));
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), 1));
    EXPECT_EQ(removal_helper_count(), 0u);
    SetProcessAffinityMask(GetCurrentProcess(), process_mask);
}

// A drive path gets the prefix in front, a share path swaps its two leading backslashes for the
// UNC form, and a path already prefixed comes out unchanged.
TEST(ExtendedPath, Forms)
{
    struct {
        const wchar_t* path;
        const wchar_t* extended;
    } const cases[] = {
        {L"C:\\T\\onefile_1", L"\\\\?\\C:\\T\\onefile_1"},
        {L"\\\\server\\share\\onefile_1", L"\\\\?\\UNC\\server\\share\\onefile_1"},
        {L"\\\\?\\C:\\T\\onefile_1", L"\\\\?\\C:\\T\\onefile_1"},
        {L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
    };
    for (const auto& c : cases) {
        wchar_t out[64];
        ASSERT_TRUE(make_extended_path(out, 64, c.path)) << testing::PrintToString(c.path);
        EXPECT_STREQ(out, c.extended);
    }
    // The capacity counts the terminator.
    wchar_t out[14];
    EXPECT_TRUE(make_extended_path(out, 14, L"C:\\abcdef"));  // 4 + 9 + 1
    // One letter more needs 4 + 10 + 1 = 15 units, so the call reports failure.
    EXPECT_FALSE(make_extended_path(out, 14, L"C:\\abcdefg"));
}

}  // namespace
