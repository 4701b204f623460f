// Unpacking a multi-frame blob on several workers and on one (the process's
// affinity limited to one processor): blobs made here by hand, with frames
// of raw blocks, so that frame boundaries fall exactly where a case wants
// them; damage of each kind ends the process with exit code 2.
#include "base/run_state.h"
#include "payload/parallel_unpack.h"
#include "payload/target_path.h"
#include "unit_support.h"

#include <gtest/gtest.h>
#include <common/xxhash.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

extern "C" decltype(&CreateFileW) __imp_CreateFileW;
extern "C" decltype(&CreateDirectoryW) __imp_CreateDirectoryW;

namespace {

using Bytes = std::string;

// One file of the entry stream. The path is relative to the run directory and must not be empty,
// because a zero unit where a path should begin ends the stream.
struct Entry {
    std::wstring path;
    Bytes content;
};

// Appends the low width bytes of value, lowest first: 0x184D2A5A with width 4 becomes 5A 2A 4D 18.
// Higher bytes are dropped, and width must not exceed 8.
void put(Bytes& out, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

Bytes utf16(const std::wstring& text)
{
    Bytes out;
    for (wchar_t unit : text)
        put(out, unit, 2);
    return out;
}

// "app.dll" has 14 bytes of path, 2 of terminator and 8 of size, 24 in all, before its content.
// records_of() counts the same layout, so the two must change together.
Bytes entry_stream(const std::vector<Entry>& entries)
{
    Bytes out;
    for (const Entry& entry : entries) {
        out += utf16(entry.path);
        put(out, 0, 2);
        put(out, entry.content.size(), 8);
        out += entry.content;
    }
    put(out, 0, 2);
    return out;
}

// Seed 0 and the low 32 bits are what zstd takes for a frame's checksum; the index and the seek
// table use the same value.
uint32_t low_xxh64(const Bytes& data)
{
    return static_cast<uint32_t>(XXH64(data.data(), data.size(), 0));
}

// A zstd frame of raw blocks: single segment, content size, checksum.
Bytes raw_frame(const Bytes& content)
{
    Bytes frame = "\x28\xB5\x2F\xFD";
    frame.push_back(static_cast<char>(0xE4));
    put(frame, content.size(), 8);
    // Content must not be empty: the loop would then write no block, and the frame would lack the
    // one that is marked as last.
    for (size_t at = 0; at < content.size(); at += 65536) {
        const size_t size = content.size() - at < 65536 ? content.size() - at : 65536;
        // Three bytes of block header: bit 0 marks the last block, bits 1 and 2 stay 0 for a raw
        // block, and the size starts at bit 3. A final block of 4464 bytes gives 4464 * 8 + 1 =
        // 35713.
        put(frame, (size << 3) | (at + size == content.size() ? 1 : 0), 3);
        frame += content.substr(at, size);
    }
    put(frame, low_xxh64(content), 4);
    return frame;
}

struct IndexRecord {
    std::wstring path;
    uint64_t size;
    uint64_t content_offset;
};

// Walks the stream layout without building it. In the sample, app.dll's content starts at 24 and
// ends at 5024; the header of empty.txt takes 28 bytes, so its content offset is 5052.
std::vector<IndexRecord> records_of(const std::vector<Entry>& entries)
{
    std::vector<IndexRecord> records;
    uint64_t at = 0;
    for (const Entry& entry : entries) {
        at += 2 * (entry.path.size() + 1) + 8;
        records.push_back({entry.path, entry.content.size(), at});
        at += entry.content.size();
    }
    return records;
}

// The index travels as a zstd skippable frame, which a plain zstd decoder passes over. Its values
// are taken as given, without a check against the stream, so that the damage cases can pass in
// false records under a matching checksum.
Bytes index_frame(const std::vector<IndexRecord>& records, uint64_t stream_size, size_t padding)
{
    Bytes paths;
    for (const IndexRecord& record : records)
        paths += utf16(record.path);
    Bytes body = "VYXI";
    put(body, records.size(), 4);
    put(body, stream_size, 8);
    put(body, paths.size() / 2, 4);
    put(body, padding, 4);
    // Where a path starts in the joined path text, in UTF-16 units. No terminators stand between
    // the paths: app.dll starts at 0 and empty.txt at 7.
    uint64_t unit = 0;
    for (const IndexRecord& record : records) {
        put(body, record.content_offset, 8);
        put(body, record.size, 8);
        put(body, unit, 4);
        put(body, record.path.size(), 4);
        unit += record.path.size();
    }
    body += paths + Bytes(padding, '\0');
    put(body, low_xxh64(body), 4);
    Bytes frame;
    put(frame, 0x184D2A5A, 4);
    put(frame, body.size(), 4);
    return frame + body;
}

// The blob with the stream cut at the given offsets.
Bytes multi_frame_blob(const Bytes& stream, const std::vector<IndexRecord>& records, const std::vector<size_t>& cuts)
{
    // One frame more than there are cuts. The cuts must ascend, differ from each other and lie
    // strictly inside the stream, or a frame would come out empty.
    std::vector<Bytes> frames;
    std::vector<uint32_t> sizes;
    size_t from = 0;
    for (size_t cut : cuts) {
        frames.push_back(raw_frame(stream.substr(from, cut - from)));
        sizes.push_back(static_cast<uint32_t>(cut - from));
        from = cut;
    }
    frames.push_back(raw_frame(stream.substr(from)));
    sizes.push_back(static_cast<uint32_t>(stream.size() - from));
    size_t data = 0;
    for (const Bytes& frame : frames)
        data += frame.size();
    // 8 bytes of frame header, 12 for each data frame and for the index, and a footer of 9. The
    // padding then brings everything before the final size field to a multiple of 8: an unpadded
    // length of 8n + 3 gets 5 bytes, and the outer remainder turns 8 into 0.
    const size_t table = 8 + 12 * (frames.size() + 1) + 9;
    const size_t unpadded = 3 + index_frame(records, stream.size(), 0).size() + data + table;
    const Bytes index = index_frame(records, stream.size(), (8 - unpadded % 8) % 8);

    Bytes blob = "VYX" + index;
    Bytes seek;
    put(seek, 0x184D2A5E, 4);
    put(seek, table - 8, 4);
    // The index has the table's first record, with a decompressed size of 0, since a skippable
    // frame yields no data. The three magic bytes before it are not counted.
    put(seek, index.size(), 4);
    put(seek, 0, 4);
    put(seek, low_xxh64(""), 4);
    for (size_t k = 0; k < frames.size(); ++k) {
        blob += frames[k];
        put(seek, frames[k].size(), 4);
        put(seek, sizes[k], 4);
        put(seek, low_xxh64(stream.substr(k == 0 ? 0 : cuts[k - 1], sizes[k])), 4);
    }
    put(seek, frames.size() + 1, 4);
    seek.push_back(static_cast<char>(0x80));
    put(seek, 0x8F92EAB1, 4);
    blob += seek;
    // The argument is evaluated before put() appends, so the stored size leaves out its own eight
    // bytes.
    put(blob, blob.size(), 8);
    return blob;
}

// i * 31 alone repeats every 256 bytes; the i >> 8 term shifts each further run of 256, so that a
// piece written at the wrong multiple of 256 still shows.
Bytes pattern(size_t size, int seed)
{
    Bytes out;
    for (size_t i = 0; i < size; ++i)
        out.push_back(static_cast<char>((i * 31 + seed + (i >> 8)) & 0xFF));
    return out;
}

// Other code relies on the positions: awkward_cuts() takes entries 1 and 3 as the empty ones, and
// the damage cases alter records 2, 3 and 4.
const std::vector<Entry>& sample_entries()
{
    static const std::vector<Entry> entries = {
        {L"app.dll", pattern(5000, 1)},
        {L"empty.txt", ""},
        {L"a\\b\\c\\deep.bin", pattern(200000, 2)},
        {L"also_empty", ""},
        {L"a\\b\\near.txt", pattern(3, 3)},
        {L"last.bin", pattern(70000, 4)},
    };
    return entries;
}

// Cut points: inside the first path, inside its size field, right before
// and after each empty entry's header, every 997 bytes through the rest.
std::vector<size_t> awkward_cuts(const Bytes& stream)
{
    const std::vector<IndexRecord> records = records_of(sample_entries());
    // Byte 5 splits the third character of "app.dll"; byte 24 - 3 = 21 lies in the size field,
    // which covers bytes 16 to 23.
    std::vector<size_t> cuts = {5, records[0].content_offset - 3};
    for (size_t at = records[0].content_offset + 1000; at < stream.size(); at += 997) {
        if (cuts.back() < at)
            cuts.push_back(at);
    }
    for (size_t i : {1, 3}) {
        // Takes back what records_of() added for the header: for empty.txt, 5052 - 20 - 8 = 5024,
        // the end of app.dll's content.
        const size_t header = records[i].content_offset - 2 * (records[i].path.size() + 1) - 8;
        cuts.push_back(header);
        cuts.push_back(records[i].content_offset);
    }
    // The header cuts were appended after the regular ones, and multi_frame_blob() needs ascending
    // cuts without duplicates.
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

class ParallelUnpack : public testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = make_scratch_directory(L"parallel");
        GetProcessAffinityMask(GetCurrentProcess(), &process_mask_, &system_mask_);
    }
    // The affinity belongs to the whole process, so a test that narrowed it would slow or falsify
    // the ones after it, also when an ASSERT ended it early.
    void TearDown() override
    {
        SetProcessAffinityMask(GetCurrentProcess(), process_mask_);
        run_directory[0] = module_path[0] = L'\0';
        remove_tree(scratch_);
    }

    // Unpacks blob into a fresh run directory below the scratch folder.
    std::wstring unpack(const Bytes& blob, const wchar_t* name)
    {
        // The name must be new within a test, since files of an earlier run could hide that this
        // one wrote nothing. Clearing module_path likewise makes its later value this run's own.
        const std::wstring directory = scratch_ + L"\\" + name;
        wcscpy(run_directory, directory.c_str());
        module_path[0] = L'\0';
        unpack_in_parallel(reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
        return directory;
    }

    void expect_sample_files(const std::wstring& directory)
    {
        for (const Entry& entry : sample_entries())
            EXPECT_EQ(read_bytes(directory + L"\\" + entry.path), entry.content) << "entry " << entry.path.c_str();
        EXPECT_EQ(std::wstring(module_path), directory + L"\\app.dll");
    }

    std::wstring scratch_;
    DWORD_PTR process_mask_ = 0;
    DWORD_PTR system_mask_ = 0;
};

TEST_F(ParallelUnpack, SeveralWorkersAndOneGiveTheSameFiles)
{
    const Bytes stream = entry_stream(sample_entries());
    const Bytes blob = multi_frame_blob(stream, records_of(sample_entries()), awkward_cuts(stream));
    // Fails on a single processor, where both halves of the test would take the same path and
    // prove nothing about parallel work.
    ASSERT_GT(unpack_worker_count(1000), 1u) << "this machine offers one processor: no parallel run to test";
    expect_sample_files(unpack(blob, L"all"));

    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), 1));
    EXPECT_EQ(unpack_worker_count(1000), 1u);
    expect_sample_files(unpack(blob, L"one"));
}

decltype(&CreateFileW) system_create_file;
std::atomic<int> files_made{0};

// Making a file takes a while: a worker with later bytes of it comes by
// in the meantime.
HANDLE WINAPI slow_to_make(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                           DWORD disposition, DWORD flags, HANDLE template_file)
{
    if (disposition == CREATE_NEW) {
        ++files_made;
        Sleep(30);
    }
    return system_create_file(path, access, share, security, disposition, flags, template_file);
}

// A file that many frames fill is made once, by whichever worker reaches it
// first; the others wait for it rather than fail to open it.
TEST_F(ParallelUnpack, FileFilledByManyFramesIsMadeOnceWhileOthersWait)
{
    const Bytes stream = entry_stream(sample_entries());
    const Bytes blob = multi_frame_blob(stream, records_of(sample_entries()), awkward_cuts(stream));
    ASSERT_GT(unpack_worker_count(1000), 1u) << "this machine offers one processor: no parallel run to test";
    ImportSwap swap(&__imp_CreateFileW, &slow_to_make);
    system_create_file = swap.original<decltype(&CreateFileW)>();
    files_made = 0;
    expect_sample_files(unpack(blob, L"slow"));
    EXPECT_EQ(files_made.load(), static_cast<int>(sample_entries().size()));
}

decltype(&CreateDirectoryW) system_create_directory;
// The sample's directories: the run directory, a, a\\b, a\\b\\c.
constexpr int kSampleDirectories = 4;
std::atomic<int> directories_made_so_far{0};
std::atomic<int> files_before_directories{0};
HANDLE file_attempted;          // a worker came to make a file
HANDLE all_directories_made;

// The first directory takes until a worker comes to make a file (a second
// at most): the workers decode meanwhile, and must wait for the directories.
BOOL WINAPI slow_first_directory(const wchar_t* path, SECURITY_ATTRIBUTES* security)
{
    if (directories_made_so_far.load() == 0)
        WaitForSingleObject(file_attempted, 1000);
    const BOOL made = system_create_directory(path, security);
    if (made && ++directories_made_so_far == kSampleDirectories)
        SetEvent(all_directories_made);
    return made;
}

// A file made before every directory is counted, and then made once they
// are (or after ten seconds), so that the unpacking goes on to its end.
HANDLE WINAPI files_after_directories(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                                      DWORD disposition, DWORD flags, HANDLE template_file)
{
    if (disposition == CREATE_NEW && WaitForSingleObject(all_directories_made, 0) != WAIT_OBJECT_0) {
        ++files_before_directories;
        SetEvent(file_attempted);
        WaitForSingleObject(all_directories_made, 10000);
    }
    return system_create_file(path, access, share, security, disposition, flags, template_file);
}

// The workers start decoding while the calling thread makes the
// directories; none makes a file before they are all made.
TEST_F(ParallelUnpack, NoFileIsMadeBeforeEveryDirectoryIs)
{
    const Bytes stream = entry_stream(sample_entries());
    const Bytes blob = multi_frame_blob(stream, records_of(sample_entries()), awkward_cuts(stream));
    ASSERT_GT(unpack_worker_count(1000), 1u) << "this machine offers one processor: no parallel run to test";
    file_attempted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    all_directories_made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    directories_made_so_far = 0;
    files_before_directories = 0;
    {
        ImportSwap directories(&__imp_CreateDirectoryW, &slow_first_directory);
        system_create_directory = directories.original<decltype(&CreateDirectoryW)>();
        ImportSwap files(&__imp_CreateFileW, &files_after_directories);
        system_create_file = files.original<decltype(&CreateFileW)>();
        expect_sample_files(unpack(blob, L"directories_first"));
    }
    EXPECT_EQ(directories_made_so_far.load(), 4);  // the run directory, a, a\b, a\b\c
    EXPECT_EQ(files_before_directories.load(), 0);
    CloseHandle(file_attempted);
    CloseHandle(all_directories_made);
}

TEST_F(ParallelUnpack, WorkersAreCappedByFramesAndTheFixedCap)
{
    EXPECT_EQ(unpack_worker_count(1), 1u);
    EXPECT_LE(unpack_worker_count(1000), kMaxUnpackWorkers);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), 1));
    EXPECT_EQ(unpack_worker_count(3), 1u);
}

// Without cuts, the whole stream of 275185 bytes is one frame of five raw blocks, four full ones
// and one of 13041 bytes.
TEST_F(ParallelUnpack, StreamOfExactlyOneFrame)
{
    const Bytes stream = entry_stream(sample_entries());
    expect_sample_files(unpack(multi_frame_blob(stream, records_of(sample_entries()), {}), L"single"));
}

// Each damaged blob ends the process with exit code 2, several workers or one.
TEST_F(ParallelUnpack, DamageEndsWithExitCodeTwo)
{
    const Bytes stream = entry_stream(sample_entries());
    const std::vector<size_t> cuts = awkward_cuts(stream);
    const std::vector<IndexRecord> records = records_of(sample_entries());
    const Bytes good = multi_frame_blob(stream, records, cuts);

    std::vector<std::pair<std::string, Bytes>> cases;
    // A content byte of a frame in the middle: its checksum differs.
    Bytes damaged_frame = good;
    damaged_frame[good.size() / 2] ^= 1;
    cases.push_back({"frame content", damaged_frame});
    // A path in the index that differs from the stream's, same length.
    std::vector<IndexRecord> other_path = records;
    // The blob is built anew from the altered records, so the index checksum is right and only a
    // comparison with the stream can tell the difference.
    other_path[2].path[0] = L'A';
    cases.push_back({"index path", multi_frame_blob(stream, other_path, cuts)});
    // A size two bytes larger, the next path one unit shorter: the index
    // adds up, but disagrees with the stream's headers.
    std::vector<IndexRecord> other_size = records;
    // Entry 3 keeps its offset: 5090 + 200002 + 28 bytes of shortened header is 205120, as before.
    other_size[2].size += 2;
    other_size[3].path.pop_back();
    cases.push_back({"index size", multi_frame_blob(stream, other_size, cuts)});
    std::vector<IndexRecord> overlapping = records;
    // The offset drops from 205154 to 205150, which leaves 30 bytes after the previous entry for a
    // header of 34.
    overlapping[4].content_offset -= 4;
    cases.push_back({"overlapping offsets", multi_frame_blob(stream, overlapping, cuts)});
    // One file named twice (the second time in other letter case): its two
    // contents would be written at once.
    const std::vector<Entry> twice = {{L"app.dll", pattern(100, 5)}, {L"x.txt", "first"}, {L"X.TXT", "second"}};
    cases.push_back({"a file named twice", multi_frame_blob(entry_stream(twice), records_of(twice), {40})});
    Bytes no_trailer_match = good;
    // The last eight bytes are the blob's size, so the ninth from the end is the magic's highest
    // byte.
    no_trailer_match[good.size() - 9] ^= 1;  // the seekable magic
    cases.push_back({"seek table", no_trailer_match});

    for (DWORD_PTR mask : {process_mask_, DWORD_PTR{1}}) {
        ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), mask));
        for (size_t i = 0; i < cases.size(); ++i) {
            // Case number and mask together keep any two runs from sharing a directory.
            const std::wstring name = L"damage" + std::to_wstring(i) + L"_" + std::to_wstring(mask);
            EXPECT_EXIT(unpack(cases[i].second, name.c_str()), testing::ExitedWithCode(2), "")
                << cases[i].first << " with affinity " << mask;
        }
    }
}

}  // namespace
