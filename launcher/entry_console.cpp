// Entry point of the console deliverable.
#include "launcher/launcher_run.h"
#include "launcher/reporters.h"

// The runtime must hand over the arguments as typed: no wildcard expansion.
extern "C" {
int _dowildcard = 0;
}

int wmain(int argc, wchar_t** argv, wchar_t**)
{
    configure_abnormal_end();
    return launcher_run(argc, argv);
}
