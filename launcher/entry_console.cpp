// Entry point of the console deliverable.
#include "base/reporters.h"
#include "base/stage_clock.h"
#include "launcher/launcher_run.h"

// The runtime must hand over the arguments as typed: no wildcard expansion.
extern "C" {
int _dowildcard = 0;
}

int wmain(int argc, wchar_t** argv, wchar_t**)
{
    mark_stage(kMarkEntry);
    configure_abnormal_end();
    int exit_code = launcher_run(argc, argv);
    write_stage_report();
    return exit_code;
}
