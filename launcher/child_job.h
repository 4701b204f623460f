// Binding the application's process to its parent's life: a job that ends
// it when the parent's last handle to the job closes, also when the parent
// is killed without running any code of its own. The parent joins the job
// before it creates the process, so that the system puts the new process
// in the job as it creates it: there is no moment at which a killed parent
// leaves it behind (a job given to CreateProcessW in its attribute list is
// joined only after the creation under Wine).
#pragma once

#include <windows.h>

// Before the process is created: this process joins the job (made once,
// killing its members when it closes), so that what it creates is in it.
// Where the system refuses, the process is bound once created.
void join_job_for_child();

// Once the suspended `process` is created: makes sure it is in the job
// (puts it there when this process could not join), then lets what it
// starts break away from the job. Where the system refuses (this process
// runs in a job that allows no nesting and no breakaway), the process runs
// unbound, as it would without a job.
void bind_child_to_parent(HANDLE process);
