// Functions of system libraries that only some runs need, found when first
// needed instead of imported: every library an executable imports is loaded
// at each process start, in the parent and again in the child, and under
// Wine USER32 alone costs about as much as starting an empty process.
#pragma once

// The function as a plain pointer, or null when the library (taken from the
// system directory only) or the function cannot be found. The library stays
// loaded for the life of the process.
void* find_system_function(const wchar_t* library, const char* function);

// The same, typed: auto open = system_function<decltype(&OpenProcessToken)>(...).
template <typename Function>
Function system_function(const wchar_t* library, const char* function)
{
    return reinterpret_cast<Function>(find_system_function(library, function));
}

// NTDLL, which every process has loaded: finding its functions loads
// nothing.
inline constexpr wchar_t kNtdll[] = L"ntdll.dll";

// Whether an NTSTATUS that NTDLL's functions answer tells success (the
// informational values included).
inline bool nt_succeeded(long status)
{
    return status >= 0;
}
