// The check behind make_ansi_safe (ansi_safe_path.h), for the unit test.
#pragma once

#include <cstddef>

// Whether the ANSI code page holds every unit of `text` (`length` units).
bool ansi_code_page_holds(const wchar_t* text, size_t length);
