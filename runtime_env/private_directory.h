// The security descriptor that every directory of a run is created with:
// full access for the current user, nothing for anyone else, and nothing
// inherited from the folder around it. A run directory under a temporary
// folder that other accounts can write to must not let them plant files
// (a DLL that the application would load) into the run.
#pragma once

#include <windows.h>

// Attributes for CreateDirectoryW, built once; nullptr when the current
// user's identity cannot be read (then no directory is made at all).
SECURITY_ATTRIBUTES* private_directory_attributes();

// True when the object's owner is the current user and its access rules
// grant nobody else anything, as those of an object made with these
// attributes read back: one rule, for the user (Wine keeps a file's rules
// only as its Unix mode and reads them back with a rule for the system
// account added, which is allowed too). The handle needs READ_CONTROL.
bool is_private_to_current_user(HANDLE object);
