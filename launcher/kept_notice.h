// A GUI launcher has no console to warn on: a start that runs from a fresh
// run directory instead of the kept one shows why in a message box too
// (set_kept_notice, kept_directory.h), and the start goes on once it is
// closed. USER32 is found only then.
#pragma once

void show_kept_notice(const char* text);
