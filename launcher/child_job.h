// Binding the application's process to its parent's life: a job that ends
// it when the parent's last handle to the job closes, also when the parent
// is killed without running any code of its own. The process is in the job
// from its creation (the job given to CreateProcessW), so there is no
// moment at which a killed parent leaves it behind.
#pragma once

#include <windows.h>

// The attribute list that puts a new process in the job at its creation;
// null where no job can be made or the system takes no such list.
LPPROC_THREAD_ATTRIBUTE_LIST job_at_creation();

// For a process created without the list: puts the suspended `process` in
// the job. What the process starts breaks away from the job. Where the
// system refuses (this process runs in a job that allows no nesting and no
// breakaway), the process runs unbound, as it would without a job.
void bind_child_to_parent(HANDLE process);
