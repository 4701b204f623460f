// The content check of a kept directory on its pool of threads: the files
// match their record on all processors and on one; each way a file can
// differ (missing, another size, other content, a folder or a link in its
// place, unreadable) is found wherever the file stands in the list (first,
// middle, last); a file held without read sharing passes on its size and
// time; the first mismatch stops the check; and the hash is the same over a
// file read in many pieces as over its bytes at once.
#include "run_directory/kept_content_check.h"

#include "run_directory/kept_listing.h"
#include "run_directory/kept_record.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <common/xxhash.h>

extern "C" decltype(&CreateFileW) __imp_CreateFileW;
extern "C" decltype(&GetFileAttributesExW) __imp_GetFileAttributesExW;

namespace {

constexpr wchar_t kFolderName[] = L"app_0123456789abcdef";
constexpr int kFiles = 240;
// Where a differing file stands in the sorted list.
constexpr int kPositions[] = {0, kFiles / 2, kFiles - 1};

std::wstring file_name(int index)
{
    wchar_t name[16];
    swprintf(name, 16, L"f%03d.bin", index);
    return name;
}

// File `index`'s bytes: a few larger than the check's reads, the rest small.
std::string content_of(int index)
{
    size_t size = (static_cast<size_t>(index) * 7919u) % 6000u;
    if (index == kPositions[0] || index == kPositions[1] || index == kPositions[2])
        size = (3u << 20) + 17u + static_cast<size_t>(index);
    std::string bytes(size, '\0');
    uint32_t state = 0x2545F491u + static_cast<uint32_t>(index);
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Other bytes of the same size in the file, its last-write time kept.
void change_keeping_size_and_time(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    rewrite_keeping_time(path, std::string(data.nFileSizeLow, 'x'));
}

// The file whose opens for reading fail as if its access rules denied them,
// and the one the system reports as a link; both compared by name ending.
std::wstring unreadable;
std::wstring reported_as_link;
decltype(&CreateFileW) system_create_file;
decltype(&GetFileAttributesExW) system_attributes;

bool ends_with(const wchar_t* path, const std::wstring& end)
{
    const std::wstring text = path;
    return !end.empty() && text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::wstring name_of(const std::wstring& path)
{
    return path.substr(path.rfind(L'\\') + 1);
}

// The payload's files opened for reading, and by how many threads.
std::atomic<int> read_opens{0};
std::set<DWORD> opening_threads;
CRITICAL_SECTION opening_lock;
// Held back until another thread has opened a file, so that a check on
// several threads shows it: the calling thread's first open.
DWORD held_thread;
HANDLE another_opened;

HANDLE WINAPI watched_create_file(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                                  DWORD disposition, DWORD flags, HANDLE template_file)
{
    if ((access & GENERIC_READ) != 0 && disposition == OPEN_EXISTING && ends_with(path, L".bin")) {
        ++read_opens;
        EnterCriticalSection(&opening_lock);
        opening_threads.insert(GetCurrentThreadId());
        LeaveCriticalSection(&opening_lock);
        if (GetCurrentThreadId() == held_thread) {
            held_thread = 0;
            WaitForSingleObject(another_opened, 60000);
        } else {
            SetEvent(another_opened);
        }
        if (ends_with(path, unreadable)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
    }
    return system_create_file(path, access, share, security, disposition, flags, template_file);
}

BOOL WINAPI watched_attributes(const wchar_t* path, GET_FILEEX_INFO_LEVELS level, void* out)
{
    if (!system_attributes(path, level, out))
        return FALSE;
    if (ends_with(path, reported_as_link))
        static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(out)->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return TRUE;
}

class KeptContentCheck : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = make_scratch_directory(L"kept_content_check");
        GetProcessAffinityMask(GetCurrentProcess(), &process_mask_, &system_mask_);
        InitializeCriticalSection(&opening_lock);
        another_opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        read_opens = 0;
        opening_threads.clear();
        held_thread = 0;
        make_payload();
    }
    void TearDown() override
    {
        SetProcessAffinityMask(GetCurrentProcess(), process_mask_);
        CloseHandle(another_opened);
        DeleteCriticalSection(&opening_lock);
        unreadable.clear();
        reported_as_link.clear();
        remove_tree(folder_);
    }

    std::wstring path_of(int index) const { return folder_ + L"\\" + file_name(index); }
    std::wstring record_path() const { return folder_ + L"\\" + kKeptRecordName; }

    // The payload's files as a first start left them, and their record.
    void make_payload()
    {
        DeleteFileW(record_path().c_str());
        for (int i = 0; i < kFiles; ++i) {
            RemoveDirectoryW(path_of(i).c_str());
            write_bytes(path_of(i), content_of(i));
        }
        KeptList list{};
        ASSERT_TRUE(list_payload_files(folder_.c_str(), list));
        ASSERT_EQ(list.count, static_cast<uint32_t>(kFiles));
        for (int i = 0; i < kFiles; ++i)
            ASSERT_EQ(kept_file_path(list, static_cast<uint32_t>(i)), file_name(i));
        HANDLE record = CreateFileW(record_path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    0, nullptr);
        ASSERT_NE(record, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(write_kept_record(record, kFolderName, list, folder_.c_str(), true));
        CloseHandle(record);
        free_kept_list(list);
    }

    // The record read back, and the files checked against it, content too.
    bool matches()
    {
        HANDLE record = CreateFileW(record_path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
        if (record == INVALID_HANDLE_VALUE)
            return false;
        KeptList read{};
        const bool result = read_kept_record(record, kFolderName, read) && kept_files_match(read, folder_.c_str(), true);
        free_kept_list(read);
        CloseHandle(record);
        return result;
    }

    void use_one_processor() { ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), 1)); }
    void use_all_processors() { ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process_mask_)); }

    std::wstring folder_;
    DWORD_PTR process_mask_ = 0;
    DWORD_PTR system_mask_ = 0;
};

TEST_F(KeptContentCheck, ManyFilesMatchOnAllProcessorsAndOnOne)
{
    ASSERT_GT(check_worker_count(kFiles, 0), 1u) << "this machine offers one processor: no pool to test";
    {
        ImportSwap swap(&__imp_CreateFileW, &watched_create_file);
        system_create_file = swap.original<decltype(&CreateFileW)>();
        held_thread = GetCurrentThreadId();
        EXPECT_TRUE(matches());
    }
    // Every file was read, and not by one thread alone.
    EXPECT_EQ(read_opens.load(), kFiles);
    EXPECT_GT(opening_threads.size(), 1u);

    use_one_processor();
    EXPECT_EQ(check_worker_count(kFiles, 0), 1u);
    EXPECT_TRUE(matches());
}

// A thread for each 64 files or 16 MiB begun, no more than the processors
// and the pool's four.
TEST_F(KeptContentCheck, ThePoolIsSizedByTheWorkAndTheProcessors)
{
    const unsigned processors = static_cast<unsigned>(__builtin_popcountll(process_mask_));
    auto at_most = [&](unsigned n) { return std::min({n, processors, kMaxCheckWorkers}); };
    struct Case {
        const char* what;
        uint32_t files;
        uint64_t bytes;
        unsigned workers;
    };
    const Case cases[] = {
        {"one small file", 1, 10, 1},
        {"64 small files", 64, 64 * 1000, 1},
        {"65 small files", 65, 65 * 1000, at_most(2)},
        {"15 files of 15.6 MB", 15, 15628144, 1},
        {"41 files of 105.9 MB", 41, 105885208, at_most(7)},
        {"1,404 files of 52.3 MB", 1404, 52267079, at_most(22)},
        {"no file", 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check_worker_count(c.files, c.bytes), c.workers);
    }
    use_one_processor();
    EXPECT_EQ(check_worker_count(1404, 52267079), 1u);
}

TEST_F(KeptContentCheck, EachDifferenceIsFoundWhereverItStands)
{
    struct Difference {
        const char* what;
        void (*apply)(const std::wstring& path);
    };
    const Difference differences[] = {
        {"missing", [](const std::wstring& path) { DeleteFileW(path.c_str()); }},
        {"another size", [](const std::wstring& path) { write_bytes(path, "shorter than it was"); }},
        {"other content, same size and time", change_keeping_size_and_time},
        {"a folder in its place",
         [](const std::wstring& path) {
             DeleteFileW(path.c_str());
             CreateDirectoryW(path.c_str(), nullptr);
         }},
        {"a link in its place", [](const std::wstring& path) { reported_as_link = name_of(path); }},
        {"unreadable", [](const std::wstring& path) { unreadable = name_of(path); }},
    };
    ImportSwap create_swap(&__imp_CreateFileW, &watched_create_file);
    system_create_file = create_swap.original<decltype(&CreateFileW)>();
    ImportSwap attributes_swap(&__imp_GetFileAttributesExW, &watched_attributes);
    system_attributes = attributes_swap.original<decltype(&GetFileAttributesExW)>();
    for (const Difference& difference : differences) {
        for (int position : kPositions) {
            for (bool one : {false, true}) {
                SCOPED_TRACE(std::string(difference.what) + ", entry " + std::to_string(position) +
                             (one ? ", one processor" : ", all processors"));
                make_payload();
                ASSERT_TRUE(matches());
                difference.apply(path_of(position));
                if (one)
                    use_one_processor();
                EXPECT_FALSE(matches());
                use_all_processors();
                unreadable.clear();
                reported_as_link.clear();
            }
        }
    }
}

TEST_F(KeptContentCheck, AFileHeldWithoutReadSharingPassesOnItsSizeAndTime)
{
    for (int position : kPositions) {
        SCOPED_TRACE("entry " + std::to_string(position));
        make_payload();
        // Its content is not what was recorded, but the loader could not
        // read it either while it is held.
        change_keeping_size_and_time(path_of(position));
        HANDLE held = CreateFileW(path_of(position).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(matches());
        use_one_processor();
        EXPECT_TRUE(matches());
        use_all_processors();
        // Held, and of another size: not as recorded.
        SetFilePointer(held, 0, nullptr, FILE_END);
        DWORD written = 0;
        WriteFile(held, "more", 4, &written, nullptr);
        EXPECT_FALSE(matches());
        CloseHandle(held);
    }
}

TEST_F(KeptContentCheck, TheFirstMismatchStopsTheCheck)
{
    use_one_processor();
    change_keeping_size_and_time(path_of(0));
    ImportSwap swap(&__imp_CreateFileW, &watched_create_file);
    system_create_file = swap.original<decltype(&CreateFileW)>();
    EXPECT_FALSE(matches());
    EXPECT_EQ(read_opens.load(), 1);  // the first file, no other
}

TEST_F(KeptContentCheck, TheHashOfAFileReadInPiecesIsTheHashOfItsBytes)
{
    const int index = kPositions[2];
    const std::string bytes = content_of(index);
    ASSERT_GT(bytes.size(), 3u << 20);
    uint64_t hash = 0;
    ASSERT_TRUE(kept_content_hash(path_of(index).c_str(), hash));
    EXPECT_EQ(hash, XXH64(bytes.data(), bytes.size(), 0));
    uint64_t empty = 1;
    write_bytes(path_of(1), "");
    ASSERT_TRUE(kept_content_hash(path_of(1).c_str(), empty));
    EXPECT_EQ(empty, XXH64(nullptr, 0, 0));
}

}  // namespace
