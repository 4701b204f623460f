// Depth-first removal with an explicit stack: a tree as deep as the longest
// path costs no call-stack depth. Each directory is opened once, relative to
// its parent's handle, checked, listed through that handle and, once
// emptied, deleted through it; each other entry is opened relative to its
// directory's handle without following a link, checked, and deleted through
// that same handle, so what is checked is what goes, and nothing is reached
// by a path that could lead out of the tree. A listing may end early once
// entries go under it, as Wine's can: a directory is listed again for as
// long as a listing removed anything.
// - what an entry is comes from the listing (its attributes and reparse
//   tag). An entry listed as a link (a reparse point whose tag names another
//   place: symbolic link, junction) is the link itself: it is deleted as
//   such and never entered; other reparse points (placeholders,
//   deduplicated files) are files and folders like any other. A directory
//   is asked again through its own handle, so that one that became a link
//   after the listing is never entered either;
// - every entry must be what its place in the tree says: its name in the
//   object namespace (the volume's device and the path on it, one query)
//   is the run directory's own followed by the names walked. Otherwise it
//   is a link that the system does not show as one (Wine opens the target
//   of a Unix symbolic link whatever the flags say, and deleting through
//   that handle would delete the target): it stays.
// Measured under Wine on 1,404 files (bench/REMOVAL_STEPS.md): asking a
// handle for its volume's serial number (GetFileInformationByHandle) went
// through the system's mount manager and cost more than all the rest; the
// object name answers for volume and place at once.
#include "run_directory/tree_removal.h"

#include "base/extended_path.h"
#include "base/processor_count.h"
#include "run_directory/entry_identity.h"

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apc, PVOID apc_context,
                                               PIO_STATUS_BLOCK io, PVOID information, ULONG length,
                                               FILE_INFORMATION_CLASS information_class, BOOLEAN single_entry,
                                               PUNICODE_STRING name, BOOLEAN restart);

namespace {
// Every component adds at least a separator and one unit.
constexpr size_t kMaxDepth = kExtendedPathCapacity / 2;
// An object name has the volume's device in front of the path on it.
constexpr size_t kObjectNameCapacity = kExtendedPathCapacity + 512;

// A directory is listed again while its last listing removed something
// (a listing may end early when entries go under it), at most this often:
// an entry whose deletion stays pending (another handle keeps it; under
// Wine it can even be opened and marked again) is listed each time.
constexpr int kMaxListings = 8;

// One listing request's worth of entries, and more than it can hold (an
// entry takes more than 64 bytes).
constexpr ULONG kListingBytes = 16 * 1024;
constexpr LONG kMaxBatch = kListingBytes / 64;
constexpr LONG kFilesWorthHelpers = 8;
constexpr ULONG kNoEntry = ~0u;

constexpr FILE_INFORMATION_CLASS kFullDirectoryInformation = static_cast<FILE_INFORMATION_CLASS>(2);
constexpr FILE_INFORMATION_CLASS kBasicInformation = static_cast<FILE_INFORMATION_CLASS>(4);
constexpr FILE_INFORMATION_CLASS kStandardInformation = static_cast<FILE_INFORMATION_CLASS>(5);
constexpr FILE_INFORMATION_CLASS kDispositionInformation = static_cast<FILE_INFORMATION_CLASS>(13);
constexpr FILE_INFORMATION_CLASS kAttributeTagInformation = static_cast<FILE_INFORMATION_CLASS>(35);
constexpr FILE_INFORMATION_CLASS kDispositionInformationEx = static_cast<FILE_INFORMATION_CLASS>(64);

constexpr NTSTATUS kStatusNotImplemented = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS kStatusInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kStatusNotSupported = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS kStatusCannotDelete = static_cast<NTSTATUS>(0xC0000121);

// FILE_DISPOSITION_INFORMATION_EX's flags: delete, the name at once (POSIX
// semantics), also when the entry is read-only.
constexpr ULONG kDispositionExFlags = 0x1 | 0x2 | 0x10;

// Cleared once the system refuses the one-call deletion as unknown: every
// later entry goes the older way without asking again (Wine does not know
// it; Windows before 10 neither).
std::atomic<bool> one_call_deletion{true};

struct FullDirectoryEntry {
    ULONG next_offset;
    ULONG file_index;
    LARGE_INTEGER times[4];
    LARGE_INTEGER end_of_file;
    LARGE_INTEGER allocation_size;
    ULONG attributes;
    ULONG name_bytes;
    ULONG reparse_tag;  // the EA size field holds a reparse point's tag
    WCHAR name[1];
};

struct AttributeTag {
    ULONG attributes;
    ULONG reparse_tag;
};

struct ObjectName {
    UNICODE_STRING name;
    wchar_t units[kObjectNameCapacity];
};

struct Level {
    HANDLE directory;        // listed through, and deleted through once empty
    size_t expected_length;  // its object name's length in Removal::names.expected
    unsigned char* buffer;   // this depth's listing buffer, kept for reuse
    ULONG offset;            // of the next entry in buffer, or kNoEntry
    bool restart;            // the next request begins a listing
    bool removed_any;        // by the current listing
    int listings;            // begun so far
};

enum class Outcome { removed, kept, directory_to_list };

// What one thread checks entries with.
struct Names {
    wchar_t expected[kObjectNameCapacity];  // the object name the entry must have
    ObjectName actual;                       // the object name it has
};

// The files of one listing request, shared out between the walk and its
// helpers: each takes the next one until none is left.
struct Batch {
    HANDLE directory;
    const unsigned char* buffer;
    const wchar_t* prefix;  // the directory's object name, unchanged while the batch runs
    size_t prefix_length;
    ULONG offsets[kMaxBatch];
    LONG count;
    volatile LONG next;
    volatile LONG removed;
    volatile LONG helpers_busy;
    volatile LONG quit;
};

struct Helper {
    HANDLE thread;
    HANDLE go;  // a batch is ready, or quit
    Batch* batch;
    HANDLE batch_done;
    Names names;
};

struct Removal {
    Names names;
    VolumeName root_name;  // the run directory's name on its volume
    HANDLE opened;         // the directory that Outcome::directory_to_list hands over
    // One batch at a time, handed to the helpers while the walk goes on with
    // the listing's folders; the walk takes what is left of it and waits for
    // the helpers before it starts another, lists the owner again, or
    // deletes it. Written by the walk's thread only.
    Batch batch;
    Names batch_names;     // the batch's prefix, and the walk's names for its files
    Level* batch_owner;    // the level whose listing the batch is of, while one is pending
    HANDLE batch_done;     // set by the last helper to finish a batch
    unsigned helper_count;
    Helper* helpers[kMaxRemovalHelpers];
    Level levels[kMaxDepth];
};

bool is_dot_or_dot_dot(const wchar_t* name, size_t length)
{
    return (length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.');
}

// True when the handle's object name is names.expected.
bool is_expected_entry(HANDLE handle, Names& names)
{
    ULONG length = 0;
    if (NtQueryObject(handle, ObjectNameInformation, &names.actual, sizeof names.actual, &length) < 0)
        return false;
    return CompareStringOrdinal(names.actual.name.Buffer, names.actual.name.Length / sizeof(wchar_t), names.expected,
                                -1, TRUE) == CSTR_EQUAL;
}

bool append(wchar_t* buffer, size_t length, const wchar_t* name, size_t name_length)
{
    if (length + 1 + name_length + 1 > kObjectNameCapacity)
        return false;
    buffer[length] = L'\\';
    memcpy(buffer + length + 1, name, name_length * sizeof(wchar_t));
    buffer[length + 1 + name_length] = L'\0';
    return true;
}

// Opens the entry `name` of `directory` itself, never the target of a link;
// other openers may keep everything. Directories also to be listed.
HANDLE open_relative(HANDLE directory, const wchar_t* name, size_t name_length, bool as_directory)
{
    UNICODE_STRING relative;
    relative.Buffer = const_cast<wchar_t*>(name);
    relative.Length = relative.MaximumLength = static_cast<USHORT>(name_length * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &relative, 0, directory, nullptr);
    const ACCESS_MASK access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE |
                               (as_directory ? FILE_LIST_DIRECTORY : 0);
    const ULONG options = FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT |
                          (as_directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
    IO_STATUS_BLOCK io;
    HANDLE handle = nullptr;
    if (NtCreateFile(&handle, access, &attributes, &io, nullptr, 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, options, nullptr, 0) < 0)
        return nullptr;
    return handle;
}

bool read_attribute_tag(HANDLE handle, AttributeTag& tag)
{
    IO_STATUS_BLOCK io;
    return NtQueryInformationFile(handle, &io, &tag, sizeof tag, kAttributeTagInformation) >= 0;
}

bool set_attributes(HANDLE handle, ULONG attributes)
{
    FILE_BASIC_INFO basic{};  // zero times: left as they are
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    IO_STATUS_BLOCK io;
    return NtSetInformationFile(handle, &io, &basic, sizeof basic, kBasicInformation) >= 0;
}

// A read-only entry is made writable and marked; when the file has other
// names (hard links), it keeps its attribute under them.
bool mark_read_only(HANDLE handle)
{
    FILE_BASIC_INFO basic{};
    IO_STATUS_BLOCK io;
    if (NtQueryInformationFile(handle, &io, &basic, sizeof basic, kBasicInformation) < 0 ||
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0)
        return false;
    set_attributes(handle, basic.FileAttributes & ~static_cast<ULONG>(FILE_ATTRIBUTE_READONLY));
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool marked = NtSetInformationFile(handle, &io, &disposition, sizeof disposition, kDispositionInformation) >= 0;
    FILE_STANDARD_INFO standard{};
    if (NtQueryInformationFile(handle, &io, &standard, sizeof standard, kStandardInformation) >= 0 &&
        standard.NumberOfLinks > 1)
        set_attributes(handle, basic.FileAttributes);
    return marked;
}

// Marks the entry for deletion: it goes with the last handle, or at once
// where the system deletes in one call (also read-only entries, whose
// attribute stays as it is for their other names).
bool mark_for_deletion(HANDLE handle)
{
    IO_STATUS_BLOCK io;
    if (one_call_deletion.load(std::memory_order_relaxed)) {
        ULONG flags = kDispositionExFlags;
        const NTSTATUS status = NtSetInformationFile(handle, &io, &flags, sizeof flags, kDispositionInformationEx);
        if (status >= 0)
            return true;
        if (status != kStatusInvalidInfoClass && status != kStatusNotImplemented && status != kStatusNotSupported &&
            status != kStatusInvalidParameter)
            return false;  // known, and refused: the entry is held, or not empty
        one_call_deletion.store(false, std::memory_order_relaxed);
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    const NTSTATUS status = NtSetInformationFile(handle, &io, &disposition, sizeof disposition, kDispositionInformation);
    if (status >= 0)
        return true;
    return status == kStatusCannotDelete && mark_read_only(handle);
}

Outcome delete_and_close(HANDLE handle)
{
    const bool marked = mark_for_deletion(handle);
    CloseHandle(handle);
    return marked ? Outcome::removed : Outcome::kept;
}

bool is_listed_file(const FullDirectoryEntry& found)
{
    return !is_link(found.attributes, found.reparse_tag) && (found.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Opens the listed entry (names.expected names it) relative to its
// directory and deletes it when it is a link, or a file where
// names.expected says it must be. A directory there is handed over
// (*opened) to be listed.
Outcome remove_entry(Names& names, HANDLE directory, const FullDirectoryEntry& found, HANDLE* opened)
{
    const size_t name_length = found.name_bytes / sizeof(wchar_t);
    const bool listed_link = is_link(found.attributes, found.reparse_tag);
    const bool listed_directory = !listed_link && (found.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (listed_link) {
        // Whatever kind of link it is: opened as itself, asked again.
        HANDLE link = open_relative(directory, found.name, name_length, false);
        if (link == nullptr)
            link = open_relative(directory, found.name, name_length, true);
        AttributeTag tag;
        if (link == nullptr)
            return Outcome::kept;
        if (read_attribute_tag(link, tag) && is_link(tag.attributes, tag.reparse_tag))
            return delete_and_close(link);
        CloseHandle(link);
        return Outcome::kept;  // not what was listed: the next listing sees what it is
    }
    HANDLE entry = open_relative(directory, found.name, name_length, listed_directory);
    if (entry == nullptr)
        return Outcome::kept;  // held open without delete sharing, already gone, or not what was listed
    if (listed_directory) {
        // A directory that has become a link since the listing goes as one.
        AttributeTag tag;
        if (!read_attribute_tag(entry, tag)) {
            CloseHandle(entry);
            return Outcome::kept;
        }
        if (is_link(tag.attributes, tag.reparse_tag))
            return delete_and_close(entry);
    }
    if (!is_expected_entry(entry, names)) {
        CloseHandle(entry);
        return Outcome::kept;
    }
    if (listed_directory) {
        *opened = entry;
        return Outcome::directory_to_list;
    }
    // A file opened as itself (a link too): deleting it deletes that name.
    return delete_and_close(entry);
}

// Takes the batch's files one by one until none is left; names.expected
// gets the batch's prefix first.
void remove_batch_files(Batch& batch, Names& names)
{
    if (names.expected != batch.prefix)
        memcpy(names.expected, batch.prefix, batch.prefix_length * sizeof(wchar_t));
    for (LONG i; (i = InterlockedIncrement(&batch.next) - 1) < batch.count;) {
        const auto& found = *reinterpret_cast<const FullDirectoryEntry*>(batch.buffer + batch.offsets[i]);
        if (!append(names.expected, batch.prefix_length, found.name, found.name_bytes / sizeof(wchar_t)))
            continue;
        HANDLE unused = nullptr;
        if (remove_entry(names, batch.directory, found, &unused) == Outcome::removed)
            InterlockedIncrement(&batch.removed);
    }
}

DWORD WINAPI run_helper(void* parameter)
{
    Helper* helper = static_cast<Helper*>(parameter);
    for (;;) {
        WaitForSingleObject(helper->go, INFINITE);
        Batch& batch = *helper->batch;
        if (batch.quit)
            return 0;
        remove_batch_files(batch, helper->names);
        if (InterlockedDecrement(&batch.helpers_busy) == 0)
            SetEvent(helper->batch_done);
    }
}

// The pending batch's files that the helpers have not taken, then the wait
// for them; its owner learns whether any went.
void finish_batch(Removal& removal)
{
    if (removal.batch_owner == nullptr)
        return;
    remove_batch_files(removal.batch, removal.batch_names);
    WaitForSingleObject(removal.batch_done, INFINITE);
    if (removal.batch.removed > 0)
        removal.batch_owner->removed_any = true;
    removal.batch_owner = nullptr;
}

// The files of the level's current listing request: on the walk's thread
// alone when they are few (true when any of them went), else handed to the
// helpers as the pending batch (false: finish_batch tells).
bool remove_files_of_request(Removal& removal, Level& level)
{
    finish_batch(removal);
    Batch& batch = removal.batch;
    batch.count = 0;
    for (ULONG offset = 0;;) {
        const auto& found = *reinterpret_cast<const FullDirectoryEntry*>(level.buffer + offset);
        if (is_listed_file(found) && !is_dot_or_dot_dot(found.name, found.name_bytes / sizeof(wchar_t)) &&
            batch.count < kMaxBatch)
            batch.offsets[batch.count++] = offset;
        if (found.next_offset == 0)
            break;
        offset += found.next_offset;
    }
    batch.directory = level.directory;
    batch.buffer = level.buffer;
    batch.next = 0;
    batch.removed = 0;
    // Waking a helper costs about what deleting a file does: a few files
    // are not worth it.
    const unsigned helpers = batch.count >= kFilesWorthHelpers ? removal.helper_count : 0;
    if (helpers == 0) {
        batch.prefix = removal.names.expected;
        batch.prefix_length = level.expected_length;
        remove_batch_files(batch, removal.names);
        return batch.removed > 0;
    }
    // The prefix stays as it is until the batch is finished.
    memcpy(removal.batch_names.expected, removal.names.expected, level.expected_length * sizeof(wchar_t));
    batch.prefix = removal.batch_names.expected;
    batch.prefix_length = level.expected_length;
    batch.helpers_busy = static_cast<LONG>(helpers);
    removal.batch_owner = &level;
    for (unsigned i = 0; i < helpers; ++i)
        SetEvent(removal.helpers[i]->go);
    return false;
}

// The next entry of the level's directory that is not a file (the files of
// each listing request go first, all together), or false when its listing
// is done.
bool next_entry(Removal& removal, Level& level, const FullDirectoryEntry*& entry)
{
    for (;;) {
        if (level.offset == kNoEntry) {
            // The next request fills the buffer that a pending batch reads.
            if (removal.batch_owner == &level)
                finish_batch(removal);
            if (level.restart)
                ++level.listings;
            IO_STATUS_BLOCK io;
            const NTSTATUS status = NtQueryDirectoryFile(level.directory, nullptr, nullptr, nullptr, &io,
                                                         level.buffer, kListingBytes, kFullDirectoryInformation,
                                                         FALSE, nullptr, level.restart);
            level.restart = false;
            // The end of the listing is a warning status, negative too.
            if (status < 0)
                return false;
            level.offset = 0;
            removal.names.expected[level.expected_length] = L'\0';
            if (remove_files_of_request(removal, level))
                level.removed_any = true;
        }
        entry = reinterpret_cast<const FullDirectoryEntry*>(level.buffer + level.offset);
        level.offset = entry->next_offset != 0 ? level.offset + entry->next_offset : kNoEntry;
        if (!is_listed_file(*entry) && !is_dot_or_dot_dot(entry->name, entry->name_bytes / sizeof(wchar_t)))
            return true;
    }
}

bool push_level(Removal& removal, size_t& depth, HANDLE directory)
{
    if (depth >= kMaxDepth)
        return false;
    Level& level = removal.levels[depth];
    if (level.buffer == nullptr)
        level.buffer = static_cast<unsigned char*>(malloc(kListingBytes));
    if (level.buffer == nullptr)
        return false;
    level.directory = directory;
    level.expected_length = wcslen(removal.names.expected);
    level.offset = kNoEntry;
    level.restart = true;
    level.removed_any = false;
    level.listings = 0;
    ++depth;
    return true;
}

void walk(Removal& removal, HANDLE root)
{
    size_t depth = 0;
    if (!push_level(removal, depth, root)) {
        CloseHandle(root);
        return;
    }
    while (depth > 0) {
        Level& level = removal.levels[depth - 1];
        const FullDirectoryEntry* found = nullptr;
        if (!next_entry(removal, level, found)) {
            finish_batch(removal);
            removal.names.expected[level.expected_length] = L'\0';
            if (level.removed_any && level.listings < kMaxListings) {
                level.removed_any = false;
                level.offset = kNoEntry;
                level.restart = true;
                continue;  // listed again: the listing may have ended early
            }
            // Nothing more goes: the directory goes if it is empty now.
            const Outcome outcome = delete_and_close(level.directory);
            --depth;
            if (depth > 0 && outcome == Outcome::removed)
                removal.levels[depth - 1].removed_any = true;
            continue;
        }
        removal.names.expected[level.expected_length] = L'\0';
        if (!append(removal.names.expected, level.expected_length, found->name, found->name_bytes / sizeof(wchar_t)))
            continue;

        // Links go at once; a directory is entered, and goes once its
        // listings are done.
        const Outcome outcome = remove_entry(removal.names, level.directory, *found, &removal.opened);
        if (outcome == Outcome::removed)
            level.removed_any = true;
        else if (outcome == Outcome::directory_to_list && !push_level(removal, depth, removal.opened))
            CloseHandle(removal.opened);
    }
}

void remove_with(Removal& removal, const wchar_t* directory, const wchar_t* name_on_volume)
{
    // The walk's own buffer serves for the run directory's extended path.
    wchar_t* path = removal.names.expected;
    if (!make_extended_path(path, kObjectNameCapacity, directory))
        return;
    HANDLE root = CreateFileW(path, FILE_LIST_DIRECTORY | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (root == INVALID_HANDLE_VALUE)
        return;
    AttributeTag tag;
    if (!read_attribute_tag(root, tag) || (tag.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // Not a directory (any more): nothing of this run's to remove.
        CloseHandle(root);
        return;
    }
    if (is_link(tag.attributes, tag.reparse_tag)) {
        // The run directory's name now holds a link: only the link goes.
        delete_and_close(root);
        return;
    }
    if (name_on_volume != nullptr && !has_name_on_volume(root, name_on_volume, removal.root_name)) {
        CloseHandle(root);
        return;
    }
    ULONG length = 0;
    ObjectName& actual = removal.names.actual;
    if (NtQueryObject(root, ObjectNameInformation, &actual, sizeof actual, &length) < 0 ||
        actual.name.Length / sizeof(wchar_t) >= kObjectNameCapacity) {
        CloseHandle(root);
        return;
    }
    memcpy(removal.names.expected, actual.name.Buffer, actual.name.Length);
    removal.names.expected[actual.name.Length / sizeof(wchar_t)] = L'\0';
    walk(removal, root);
}

// Helper threads for the walk, as many as can be had up to `wanted`.
void start_helpers(Removal& removal, unsigned wanted)
{
    if (wanted == 0 || (removal.batch_done = CreateEventW(nullptr, FALSE, FALSE, nullptr)) == nullptr)
        return;
    for (unsigned i = 0; i < wanted && i < kMaxRemovalHelpers; ++i) {
        auto* helper = static_cast<Helper*>(calloc(1, sizeof(Helper)));
        if (helper == nullptr)
            break;
        helper->batch = &removal.batch;
        helper->batch_done = removal.batch_done;
        helper->go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (helper->go != nullptr)
            helper->thread = CreateThread(nullptr, 64 * 1024, run_helper, helper, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                          nullptr);
        if (helper->thread == nullptr) {
            if (helper->go != nullptr)
                CloseHandle(helper->go);
            free(helper);
            break;
        }
        removal.helpers[removal.helper_count++] = helper;
    }
}

void stop_helpers(Removal& removal)
{
    removal.batch.quit = 1;
    for (unsigned i = 0; i < removal.helper_count; ++i) {
        Helper* helper = removal.helpers[i];
        SetEvent(helper->go);
        WaitForSingleObject(helper->thread, INFINITE);
        CloseHandle(helper->thread);
        CloseHandle(helper->go);
        free(helper);
    }
    if (removal.batch_done != nullptr)
        CloseHandle(removal.batch_done);
}

}  // namespace

unsigned removal_helper_count()
{
    const unsigned processors = usable_processor_count();
    return processors - 1 < kMaxRemovalHelpers ? processors - 1 : kMaxRemovalHelpers;
}

void remove_directory_tree(const wchar_t* directory, const wchar_t* name_on_volume, unsigned helpers)
{
    // Far too large for a stack: the handler's thread runs this too.
    auto* removal = static_cast<Removal*>(calloc(1, sizeof(Removal)));
    if (removal == nullptr)
        return;
    start_helpers(*removal, helpers);
    remove_with(*removal, directory, name_on_volume);
    stop_helpers(*removal);
    for (Level& level : removal->levels) {
        if (level.buffer == nullptr)
            break;  // buffers are taken depth by depth
        free(level.buffer);
    }
    free(removal);
}

bool remove_directory_tree_patiently(const wchar_t* directory, unsigned helpers)
{
    constexpr int kAttempts = 20;
    constexpr DWORD kPauseMs = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0)
            Sleep(kPauseMs);
        remove_directory_tree(directory, nullptr, helpers);
        if (!directory_exists(directory))
            return true;
    }
    return false;
}
