// Binding the child to its parent's life: a job that ends the child when
// the parent's last handle to it closes, also when the parent is killed
// without running any code of its own.
#pragma once

#include <windows.h>

// Puts the suspended child `process` in a job of its own that kills it when
// this process ends; what the child starts breaks away from the job. Where
// the system refuses (this process runs in a job that allows no nesting and
// no breakaway), the child runs unbound, as it would without a job.
void bind_child_to_parent(HANDLE process);
