// Entry point of the GUI deliverable: its parameters are not used; the
// arguments come from the runtime's own wide argument vector, split the same
// way as for the console deliverable.
#include "base/message_box.h"
#include "base/reporters.h"
#include "base/stage_clock.h"
#include "launcher/launcher_run.h"

#include <windows.h>

#include <cstdlib>

// The runtime must hand over the arguments as typed: no wildcard expansion.
extern "C" {
int _dowildcard = 0;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    mark_stage(kMarkEntry);
    configure_abnormal_end();
    gui_entry = true;
    show_unseen_failures_in_a_box();
    int exit_code = launcher_run(__argc, __wargv);
    write_stage_report();
    return exit_code;
}
