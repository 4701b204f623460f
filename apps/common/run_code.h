#pragma once

// The entry point the launcher's child looks up in an application module and
// calls with the process's arguments and the module's own full path; its
// result becomes the exit code of the whole run.
extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* module_path);

// run_code's result when the report could not be written.
constexpr int report_not_written = 74;
