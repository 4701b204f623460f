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

// One listing request's worth of entries.
constexpr ULONG kListingBytes = 16 * 1024;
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
    size_t expected_length;  // its object name's length in Removal::expected
    unsigned char* buffer;   // this depth's listing buffer, kept for reuse
    ULONG offset;            // of the next entry in buffer, or kNoEntry
    bool restart;            // the next request begins a listing
    bool removed_any;        // by the current listing
    int listings;            // begun so far
};

enum class Outcome { removed, kept, directory_to_list };

struct Removal {
    wchar_t expected[kObjectNameCapacity];  // the object name the entry must have
    ObjectName actual;                       // the object name it has
    VolumeName root_name;                    // the run directory's name on its volume
    HANDLE opened;                           // the directory that Outcome::directory_to_list hands over
    Level levels[kMaxDepth];
};

bool is_dot_or_dot_dot(const wchar_t* name, size_t length)
{
    return (length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.');
}

// True when the handle's object name is removal.expected.
bool is_expected_entry(HANDLE handle, Removal& removal)
{
    ULONG length = 0;
    if (NtQueryObject(handle, ObjectNameInformation, &removal.actual, sizeof removal.actual, &length) < 0)
        return false;
    return CompareStringOrdinal(removal.actual.name.Buffer, removal.actual.name.Length / sizeof(wchar_t),
                                removal.expected, -1, TRUE) == CSTR_EQUAL;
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

// The next entry of the level's directory, or false when its listing is
// done.
bool next_entry(Level& level, const FullDirectoryEntry*& entry)
{
    for (;;) {
        if (level.offset == kNoEntry) {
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
        }
        entry = reinterpret_cast<const FullDirectoryEntry*>(level.buffer + level.offset);
        level.offset = entry->next_offset != 0 ? level.offset + entry->next_offset : kNoEntry;
        if (!is_dot_or_dot_dot(entry->name, entry->name_bytes / sizeof(wchar_t)))
            return true;
    }
}

// Opens the listed entry (removal.expected names it) relative to its
// directory and deletes it when it is a link, or a file where
// removal.expected says it must be. A directory there is handed over
// (removal.opened) to be listed.
Outcome remove_entry(Removal& removal, HANDLE directory, const FullDirectoryEntry& found)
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
    if (!is_expected_entry(entry, removal)) {
        CloseHandle(entry);
        return Outcome::kept;
    }
    if (listed_directory) {
        removal.opened = entry;
        return Outcome::directory_to_list;
    }
    // A file opened as itself (a link too): deleting it deletes that name.
    return delete_and_close(entry);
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
    level.expected_length = wcslen(removal.expected);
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
        if (!next_entry(level, found)) {
            removal.expected[level.expected_length] = L'\0';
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
        removal.expected[level.expected_length] = L'\0';
        if (!append(removal.expected, level.expected_length, found->name, found->name_bytes / sizeof(wchar_t)))
            continue;

        // Files and links go at once; a directory is entered, and goes once
        // its listings are done.
        const Outcome outcome = remove_entry(removal, level.directory, *found);
        if (outcome == Outcome::removed)
            level.removed_any = true;
        else if (outcome == Outcome::directory_to_list && !push_level(removal, depth, removal.opened))
            CloseHandle(removal.opened);
    }
}

void remove_with(Removal& removal, const wchar_t* directory, const wchar_t* name_on_volume)
{
    // The walk's own buffer serves for the run directory's extended path.
    wchar_t* path = removal.expected;
    if (!make_extended_path(path, kObjectNameCapacity, directory))
        return;
    HANDLE root = CreateFileW(path, FILE_LIST_DIRECTORY | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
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
    if (name_on_volume != nullptr &&
        (!read_name_on_volume(root, removal.root_name) ||
         CompareStringOrdinal(removal.root_name.name, static_cast<int>(removal.root_name.length), name_on_volume, -1,
                              TRUE) != CSTR_EQUAL)) {
        CloseHandle(root);
        return;
    }
    ULONG length = 0;
    if (NtQueryObject(root, ObjectNameInformation, &removal.actual, sizeof removal.actual, &length) < 0 ||
        removal.actual.name.Length / sizeof(wchar_t) >= kObjectNameCapacity) {
        CloseHandle(root);
        return;
    }
    memcpy(removal.expected, removal.actual.name.Buffer, removal.actual.name.Length);
    removal.expected[removal.actual.name.Length / sizeof(wchar_t)] = L'\0';
    walk(removal, root);
}
}  // namespace

bool make_extended_path(wchar_t* out, size_t capacity, const wchar_t* path)
{
    const wchar_t* prefix = L"\\\\?\\";
    const wchar_t* rest = path;
    if (wcsncmp(path, L"\\\\?\\", 4) == 0 || wcsncmp(path, L"\\\\.\\", 4) == 0) {
        prefix = L"";
    } else if (wcsncmp(path, L"\\\\", 2) == 0) {
        prefix = L"\\\\?\\UNC\\";
        rest = path + 2;
    }
    size_t prefix_length = wcslen(prefix);
    size_t rest_length = wcslen(rest);
    if (prefix_length + rest_length + 1 > capacity)
        return false;
    memcpy(out, prefix, prefix_length * sizeof(wchar_t));
    memcpy(out + prefix_length, rest, (rest_length + 1) * sizeof(wchar_t));
    return true;
}

void remove_directory_tree(const wchar_t* directory, const wchar_t* name_on_volume)
{
    // Far too large for a stack: the handler's thread runs this too.
    auto* removal = static_cast<Removal*>(calloc(1, sizeof(Removal)));
    if (removal == nullptr)
        return;
    remove_with(*removal, directory, name_on_volume);
    for (Level& level : removal->levels) {
        if (level.buffer == nullptr)
            break;  // buffers are taken depth by depth
        free(level.buffer);
    }
    free(removal);
}

bool directory_exists(const wchar_t* directory)
{
    wchar_t* extended = static_cast<wchar_t*>(malloc(kExtendedPathCapacity * sizeof(wchar_t)));
    if (extended == nullptr)
        return true;  // cannot tell: keep trying as if it were there
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    if (make_extended_path(extended, kExtendedPathCapacity, directory))
        attributes = GetFileAttributesW(extended);
    free(extended);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool remove_directory_tree_patiently(const wchar_t* directory)
{
    constexpr int kAttempts = 20;
    constexpr DWORD kPauseMs = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0)
            Sleep(kPauseMs);
        remove_directory_tree(directory);
        if (!directory_exists(directory))
            return true;
    }
    return false;
}
