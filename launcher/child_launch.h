// Starting the application's process and waiting for it: for a module, the
// child (a second copy of this executable, which calls run_code); for a
// program start, the packed program itself. Either gets the user's command
// line tail exactly as it was typed, the standard handles, the window state
// the launcher was started with and the current environment, and is in a
// job that ends it with this process from the moment it exists.
#pragma once

#include <cstdint>

// Starts the child, waits for it and answers its exit code (1 when it
// cannot be read). Ends the process with a message when the child cannot
// be created, and with the event's code when a console event ended the run.
uint32_t launch_child();

// Program start: starts the program that lies in `application_folder` (the
// run directory or the kept one), its run arguments before the user's,
// without the run's hand-off values, waits for it and answers its exit
// code, as launch_child does.
uint32_t launch_program(const wchar_t* application_folder);

// The process ID of the child that launch_child started; 0 when none was.
uint32_t launched_child_id();
