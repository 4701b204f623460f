// The server application: reports its run, its configuration and the
// extension modules it finds in its subdirectories.
#include "run_code.h"

#include "app_options.h"
#include "extension_loader.h"
#include "key_value_file.h"
#include "quoted_text.h"
#include "report.h"
#include "run_facts.h"

// Gathers the whole report before writing it once at the end. If that write fails, the result is
// report_not_written, whatever --exit asked for.
int run_code(int argc, wchar_t** argv, const wchar_t* module_path)
{
    AppOptions options = parse_app_options(argc, argv);
    Report report;
    report.add_text("application", L"tarnwick_server");
    add_run_facts(report, argc, argv, module_path);

    std::wstring home = folder_of(module_path);
    auto config = read_key_value_file(home + L"\\server.conf");
    // The language from server.conf picks the locale file, so the configuration must be read
    // first. Looking up a missing key gives empty text, so without a readable locale file the
    // greeting is still reported, as "".
    auto locale = read_key_value_file(home + L"\\data\\locale\\" + config["language"] + L".txt");
    report.add_text("listen", config["listen"]);
    report.add_text("greeting", locale["greeting"]);

    for (const ExtensionResult& extension : load_extensions(home)) {
        // The error is tested first because a DLL that failed to load also has has_name_export
        // false.
        if (extension.error != 0)
            report.add("extension-not-loaded", quoted_text(extension.relative_path) + " " + std::to_string(extension.error));
        else if (!extension.has_name_export)
            report.add("extension-without-name", quoted_text(extension.relative_path));
        else
            report.add("extension", quoted_text(extension.relative_path) + " " + quoted_text(extension.name));
    }
    return report.write(options.report_file) ? options.exit_code : report_not_written;
}
