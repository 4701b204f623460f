#include "launcher/missing_import.h"

#include "base/fixed_buffer.h"
#include "base/trace.h"
#include "runtime_env/handoff_env.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {
// A few levels are enough to name the piece that is missing; the walk must
// end whatever the files say (two DLLs that import each other).
constexpr int kMaxDepth = 4;
constexpr int kMaxImports = 64;
constexpr size_t kNameCapacity = 256;
constexpr size_t kPathCapacity = 4096;
constexpr DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32;

struct ImportNames {
    int count;
    wchar_t names[kMaxImports][kNameCapacity];
};

// The file offset of `rva` in a mapped image of `size` bytes, or 0 when no
// section holds it.
DWORD file_offset(const IMAGE_SECTION_HEADER* sections, WORD count, DWORD rva, LONGLONG size)
{
    for (WORD i = 0; i < count; ++i) {
        const IMAGE_SECTION_HEADER& section = sections[i];
        const DWORD span = section.Misc.VirtualSize > section.SizeOfRawData ? section.Misc.VirtualSize
                                                                             : section.SizeOfRawData;
        if (rva >= section.VirtualAddress && rva - section.VirtualAddress < span) {
            const ULONGLONG offset = static_cast<ULONGLONG>(section.PointerToRawData) + (rva - section.VirtualAddress);
            return offset < static_cast<ULONGLONG>(size) ? static_cast<DWORD>(offset) : 0;
        }
    }
    return 0;
}

// The names of the DLLs that the PE file's import table names, read from
// the file itself: every offset it gives is checked against the file's
// size, since the payload's files are not to be trusted. False when it is
// no PE file that could be read.
bool read_import_names(const unsigned char* image, LONGLONG size, ImportNames& imports)
{
    imports.count = 0;
    if (size < 0x40 || image[0] != 'M' || image[1] != 'Z')
        return false;
    const DWORD pe = *reinterpret_cast<const DWORD*>(image + 0x3C);
    if (pe > size - 4 - static_cast<LONGLONG>(sizeof(IMAGE_FILE_HEADER)) || memcmp(image + pe, "PE\0\0", 4) != 0)
        return false;
    const auto* file = reinterpret_cast<const IMAGE_FILE_HEADER*>(image + pe + 4);
    const LONGLONG optional = pe + 4 + sizeof(IMAGE_FILE_HEADER);
    const LONGLONG sections_at = optional + file->SizeOfOptionalHeader;
    const LONGLONG section_table = static_cast<LONGLONG>(file->NumberOfSections) * sizeof(IMAGE_SECTION_HEADER);
    if (sections_at + section_table > size ||
        file->SizeOfOptionalHeader < 2)
        return false;
    const WORD magic = *reinterpret_cast<const WORD*>(image + optional);
    DWORD directories = 0;
    const IMAGE_DATA_DIRECTORY* directory = nullptr;
    if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC && file->SizeOfOptionalHeader >= sizeof(IMAGE_OPTIONAL_HEADER64)) {
        const auto* header = reinterpret_cast<const IMAGE_OPTIONAL_HEADER64*>(image + optional);
        directories = header->NumberOfRvaAndSizes;
        directory = header->DataDirectory;
    } else if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC &&
               file->SizeOfOptionalHeader >= sizeof(IMAGE_OPTIONAL_HEADER32)) {
        const auto* header = reinterpret_cast<const IMAGE_OPTIONAL_HEADER32*>(image + optional);
        directories = header->NumberOfRvaAndSizes;
        directory = header->DataDirectory;
    } else {
        return false;
    }
    if (directories <= IMAGE_DIRECTORY_ENTRY_IMPORT || directory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress == 0)
        return true;
    const auto* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(image + sections_at);
    DWORD at = file_offset(sections, file->NumberOfSections, directory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress,
                           size);
    if (at == 0)
        return false;
    for (; at + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= static_cast<ULONGLONG>(size) && imports.count < kMaxImports;
         at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image + at);
        if (descriptor->Name == 0)
            break;
        const DWORD name_at = file_offset(sections, file->NumberOfSections, descriptor->Name, size);
        if (name_at == 0)
            continue;
        wchar_t* name = imports.names[imports.count];
        size_t length = 0;
        for (; length + 1 < kNameCapacity && name_at + length < static_cast<ULONGLONG>(size); ++length) {
            const unsigned char c = image[name_at + length];
            if (c == 0)
                break;
            // Names outside printable ASCII are shown, not trusted.
            name[length] = c >= 0x20 && c < 0x7F ? c : L'?';
        }
        name[length] = L'\0';
        if (length > 0)
            ++imports.count;
    }
    return true;
}

// The imports of the file at `path`, through a read-only view of it.
bool read_imports_of(const wchar_t* path, ImportNames& imports)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    HANDLE mapping = GetFileSizeEx(file, &size) && size.QuadPart > 0
                         ? CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr)
                         : nullptr;
    CloseHandle(file);
    if (mapping == nullptr)
        return false;
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(mapping);
    if (view == nullptr)
        return false;
    const bool read = read_import_names(static_cast<const unsigned char*>(view), size.QuadPart, imports);
    UnmapViewOfFile(view);
    return read;
}

const wchar_t* file_name_of(const wchar_t* path)
{
    const wchar_t* last = wcsrchr(path, L'\\');
    return last != nullptr ? last + 1 : path;
}

bool is_file(const wchar_t* path)
{
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// `folder` "\" `name` into `path`; false when it does not fit.
bool join(wchar_t* path, const wchar_t* folder, size_t folder_length, const wchar_t* name)
{
    if (folder_length + 1 + wcslen(name) + 1 > kPathCapacity)
        return false;
    wmemcpy(path, folder, folder_length);
    path[folder_length] = L'\\';
    wcscpy(path + folder_length + 1, name);
    return true;
}

// Walks the imports of the DLL at `path`, loading each as the loader does
// for it: from the DLL's own folder, the run directory and the system
// folder. Traces the first that cannot be found, or that is there but
// does not load; true when it named one.
bool trace_missing_import(const wchar_t* path, const wchar_t* run_directory, int depth)
{
    auto* imports = static_cast<ImportNames*>(malloc(sizeof(ImportNames)));
    if (imports == nullptr)
        return false;
    bool named = false;
    if (!read_imports_of(path, *imports)) {
        trace(L"load DLL: %ls could not be read as a DLL", path);
        free(imports);
        return true;
    }
    const wchar_t* folder_end = wcsrchr(path, L'\\');
    const size_t folder_length = folder_end != nullptr ? static_cast<size_t>(folder_end - path) : 0;
    wchar_t beside[kPathCapacity];
    wchar_t in_run_directory[kPathCapacity];
    for (int i = 0; i < imports->count && !named; ++i) {
        const wchar_t* name = imports->names[i];
        const bool is_beside = join(beside, path, folder_length, name) && is_file(beside);
        HMODULE loaded = is_beside
                             ? LoadLibraryExW(beside, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | kSearchFlags)
                             : LoadLibraryExW(name, nullptr, kSearchFlags);
        if (loaded != nullptr)
            continue;
        const DWORD error = GetLastError();
        const wchar_t* found = is_beside ? beside
                               : join(in_run_directory, run_directory, wcslen(run_directory), name) &&
                                       is_file(in_run_directory)
                                   ? in_run_directory
                                   : nullptr;
        if (found == nullptr) {
            trace(L"load DLL: %ls imports %ls, which is neither in the run directory nor in the system folder "
                  L"(error %lu)",
                  file_name_of(path), name, static_cast<unsigned long>(error));
            named = true;
        } else if (depth + 1 < kMaxDepth && trace_missing_import(found, run_directory, depth + 1)) {
            trace(L"load DLL: %ls imports %ls, which is at %ls and does not load for that reason", file_name_of(path),
                  name, found);
            named = true;
        } else {
            trace(L"load DLL: %ls imports %ls, which is at %ls but does not load (error %lu)", file_name_of(path),
                  name, found, static_cast<unsigned long>(error));
            named = true;
        }
    }
    free(imports);
    return named;
}
}  // namespace

void trace_why_module_not_loaded(const wchar_t* module_path, const wchar_t* run_directory)
{
    if (!tracing())
        return;
    if (GetFileAttributesW(run_directory) == INVALID_FILE_ATTRIBUTES) {
        wchar_t* parent = env_get(kParentVariable);
        trace(L"load DLL: the parent's run directory %ls is not there: process %ls, which %hs names, runs this "
              L"program but not this run (another copy of it, or a run that has ended)",
              run_directory, parent != nullptr ? parent : L"?", kParentVariable);
        free(parent);
        return;
    }
    if (!is_file(module_path)) {
        trace(L"load DLL: the module %ls is not there", module_path);
        return;
    }
    if (!trace_missing_import(module_path, run_directory, 0))
        trace(L"load DLL: every DLL that %ls imports loads", file_name_of(module_path));
}
