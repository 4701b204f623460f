// Shared helpers of the launcher's unit test programs.
#pragma once

#include <windows.h>

#include <string>

// Replaces one import address table entry of the test program (and so of
// the launcher code linked into it) for the lifetime of the object.
// `slot` is the entry, as the linker names it: &__imp_<Function>.
class ImportSwap {
public:
    template <typename Fn>
    ImportSwap(Fn* slot, Fn replacement) : slot_(reinterpret_cast<void**>(slot))
    {
        original_ = exchange(reinterpret_cast<void*>(replacement));
    }
    ~ImportSwap() { exchange(original_); }
    ImportSwap(const ImportSwap&) = delete;
    ImportSwap& operator=(const ImportSwap&) = delete;

    template <typename Fn>
    Fn original() const { return reinterpret_cast<Fn>(original_); }

private:
    void* exchange(void* value);
    void** slot_;
    void* original_;
};

// The registry as the launcher reads it: NtQueryValueKey, which it finds
// through GetProcAddress, is `query` for the lifetime of the object.
using QueryValueFunction = LONG(WINAPI*)(HANDLE key, void* name, int information, void* out, ULONG size,
                                         ULONG* needed);
class RegistryQuerySwap {
public:
    explicit RegistryQuerySwap(QueryValueFunction query);
    RegistryQuerySwap(const RegistryQuerySwap&) = delete;
    RegistryQuerySwap& operator=(const RegistryQuerySwap&) = delete;

private:
    ImportSwap swap_;
};

// The process environment for the hand-off variables: every test starts
// and ends with none of them set.
void clear_handoff_variables();

// Reads a variable directly from the system; empty when not set.
std::wstring system_env(const wchar_t* name);

// A fresh, empty scratch directory under `parent` (with its trailing
// backslash; the temporary directory when null), and its removal with
// everything in it.
std::wstring make_scratch_directory(const wchar_t* tag, const wchar_t* parent = nullptr);
void remove_tree(const std::wstring& path);

// text with every character that GoogleTest's regular expressions treat
// specially escaped: a launcher message as a death test's pattern.
std::string regex_escaped(const char* text);

bool is_directory(const std::wstring& path);
// The entries of the folder at `path`, "." and ".." not counted.
int count_entries(const std::wstring& path);
bool exists(const std::wstring& path);
void write_file(const std::wstring& path);
// Makes (or empties) the file at `path` and writes `bytes` into it.
void write_bytes(const std::wstring& path, const std::string& bytes);
// The bytes of the file at `path`; "<missing>" when it cannot be opened.
std::string read_bytes(const std::wstring& path);
// Writes `bytes` into the file at `path` and gives it back its last-write
// time, as a copy that keeps times would.
void rewrite_keeping_time(const std::wstring& path, const std::string& bytes);

// Points argv[0] of the C runtime at another string for one scope.
class Argv0Swap {
public:
    explicit Argv0Swap(const wchar_t* value);
    ~Argv0Swap();
    Argv0Swap(const Argv0Swap&) = delete;
    Argv0Swap& operator=(const Argv0Swap&) = delete;

private:
    wchar_t* saved_;
};
