// The update application: reports its run, its update channel and the
// message of its configured language.
#include "run_code.h"

#include "app_options.h"
#include "key_value_file.h"
#include "report.h"
#include "run_facts.h"

// Looks for its configuration and messages beside the module. The report is complete before write
// is called, and a failed write overrides the requested exit code.
int run_code(int argc, wchar_t** argv, const wchar_t* module_path)
{
    AppOptions options = parse_app_options(argc, argv);
    Report report;
    report.add_text("application", L"tarnwick-update");
    add_run_facts(report, argc, argv, module_path);

    std::wstring home = folder_of(module_path);
    auto config = read_key_value_file(home + L"\\update.conf");
    // With "language = de" this reads messages.de.txt; if it cannot be read the map is empty and
    // the message line is still added, as "".
    auto messages = read_key_value_file(home + L"\\messages." + config["language"] + L".txt");
    report.add_text("channel", config["channel"]);
    report.add_text("language", config["language"]);
    report.add_text("message", messages["up-to-date"]);
    return report.write(options.report_file) ? options.exit_code : report_not_written;
}
