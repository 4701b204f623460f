/*
 * Scans the arguments once for name and value pairs; a name in last place has no value and is
 * ignored.
 */
#include "app_options.h"

#include <cwchar>

AppOptions parse_app_options(int argc, wchar_t** argv)
{
    AppOptions options;
    for (int i = 1; i + 1 < argc; ++i) {
        std::wstring name = argv[i];
        if (name == L"--report")
            options.report_file = argv[++i];
        else if (name == L"--exit")
            options.exit_code = static_cast<int>(std::wcstol(argv[++i], nullptr, 10));
    }
    return options;
}
