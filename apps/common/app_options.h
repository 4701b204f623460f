#pragma once

#include <string>

// The options both applications understand; every other argument is only
// reported.
//   --report FILE   write the report to FILE instead of standard output
//   --exit N        return N from run_code (decimal, may be negative)
struct AppOptions {
    std::wstring report_file;
    int exit_code = 0;
};

AppOptions parse_app_options(int argc, wchar_t** argv);
