#pragma once

#include <string>

#include "report.h"

// The directory that holds path (without the trailing backslash).
std::wstring folder_of(const std::wstring& path);

// What every application reports about its run: the arguments, the module
// path, the run directory with every file in it, and the hand-off variables.
void add_run_facts(Report& report, int argc, wchar_t** argv, const wchar_t* module_path);
