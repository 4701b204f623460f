#include "launcher/child_job.h"

#include "base/trace.h"

namespace {
// Never closed: the system closes it when this process ends, however it
// ends, and the job then ends the application's process.
HANDLE child_job;
bool job_tried;
// Whether this process is in the job itself, so that what it creates is
// in the job from its creation.
bool joined;

// Only the application's process itself is bound: once it exists, a
// program it starts (an updater that outlives it, say) leaves the job
// without asking.
bool set_limits(HANDLE job, bool let_descendants_go)
{
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | (let_descendants_go ? JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK : 0);
    return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) != FALSE;
}

HANDLE job()
{
    if (job_tried)
        return child_job;
    job_tried = true;
    HANDLE made = CreateJobObjectW(nullptr, nullptr);  // not inheritable
    if (made == nullptr)
        return nullptr;
    if (!set_limits(made, false)) {
        CloseHandle(made);
        return nullptr;
    }
    child_job = made;
    return child_job;
}
}  // namespace

void join_job_for_child()
{
    HANDLE bound = job();
    joined = bound != nullptr && AssignProcessToJobObject(bound, GetCurrentProcess());
    if (bound != nullptr && !joined)
        trace(L"the launcher could not join the job for its application (error %lu): it is bound once created",
              static_cast<unsigned long>(GetLastError()));
}

void bind_child_to_parent(HANDLE process)
{
    HANDLE bound = job();
    if (bound == nullptr)
        return;
    BOOL in_job = FALSE;
    if (!(joined && IsProcessInJob(process, bound, &in_job) && in_job) && !AssignProcessToJobObject(bound, process)) {
        trace(L"the application's process runs unbound: no job could take it (error %lu)",
              static_cast<unsigned long>(GetLastError()));
        return;
    }
    set_limits(bound, true);
}
