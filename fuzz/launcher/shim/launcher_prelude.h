// Included before every launcher source of the native build (-include):
// the C library's wide-string functions assume a 4-byte wchar_t, so the
// launcher's calls of them go to the shim's own, for its 2-byte units; and
// abort() goes back to the harness like a reporter does (reporters_jump.cpp).
#pragma once

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

size_t shim_wcslen(const wchar_t* s);
int shim_wcscmp(const wchar_t* a, const wchar_t* b);
int shim_wcsncmp(const wchar_t* a, const wchar_t* b, size_t n);
int shim_wcsicmp(const wchar_t* a, const wchar_t* b);
const wchar_t* shim_wcschr(const wchar_t* s, wchar_t c);
wchar_t* shim_wcsrchr(wchar_t* s, wchar_t c);
wchar_t* shim_wmemcpy(wchar_t* to, const wchar_t* from, size_t n);
wchar_t* shim_wcsdup(const wchar_t* s);
size_t shim_mbstowcs(wchar_t* out, const char* in, size_t capacity);
int shim_iswdigit(wchar_t c);
[[noreturn]] void shim_abort();

// The shim's own sources define SHIM_NO_REDIRECTS.
#ifndef SHIM_NO_REDIRECTS
#define wcslen shim_wcslen
#define wcscmp shim_wcscmp
#define wcsncmp shim_wcsncmp
#define _wcsicmp shim_wcsicmp
#define wcschr shim_wcschr
#define wcsrchr shim_wcsrchr
#define wmemcpy shim_wmemcpy
#define _wcsdup shim_wcsdup
#define mbstowcs shim_mbstowcs
#define iswctype(c, kind) shim_iswdigit(c)
#define _DIGIT 4
#define abort shim_abort
#endif
