#include "launcher/child_job.h"

namespace {
// Never closed: the system closes it when this process ends, however it
// ends, and the job then ends the child.
HANDLE child_job;
}  // namespace

void bind_child_to_parent(HANDLE process)
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);  // not inheritable
    if (job == nullptr)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Only the child itself is bound: a program the application starts (an
    // updater that outlives it, say) leaves the job without asking.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, process)) {
        CloseHandle(job);
        return;
    }
    child_job = job;
}
