#include "launcher/child_job.h"

#include "base/trace.h"

#ifndef PROC_THREAD_ATTRIBUTE_JOB_LIST
#define PROC_THREAD_ATTRIBUTE_JOB_LIST ProcThreadAttributeValue(13, FALSE, TRUE, FALSE)
#endif

namespace {
// Never closed: the system closes it when this process ends, however it
// ends, and the job then ends the application's process.
HANDLE child_job;
bool job_tried;

// One attribute: the job. The system needs 48 bytes for it.
alignas(8) unsigned char attribute_room[256];
LPPROC_THREAD_ATTRIBUTE_LIST attributes;

HANDLE job()
{
    if (job_tried)
        return child_job;
    job_tried = true;
    HANDLE made = CreateJobObjectW(nullptr, nullptr);  // not inheritable
    if (made == nullptr)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Only the application's process itself is bound: a program it starts
    // (an updater that outlives it, say) leaves the job without asking.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(made);
        return nullptr;
    }
    child_job = made;
    return child_job;
}
}  // namespace

LPPROC_THREAD_ATTRIBUTE_LIST job_at_creation()
{
    if (attributes != nullptr || job() == nullptr)
        return attributes;
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_room);
    SIZE_T size = sizeof attribute_room;
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
        return nullptr;
    // The value is read when the process is created: child_job lives as
    // long as this process.
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &child_job, sizeof child_job, nullptr,
                                   nullptr)) {
        DeleteProcThreadAttributeList(list);
        return nullptr;
    }
    attributes = list;
    return attributes;
}

void bind_child_to_parent(HANDLE process)
{
    HANDLE bound = job();
    if (bound == nullptr)
        return;
    BOOL in_job = FALSE;
    if (IsProcessInJob(process, bound, &in_job) && in_job)
        return;
    if (!AssignProcessToJobObject(bound, process))
        trace(L"the application's process runs unbound: no job could take it (error %lu)",
              static_cast<unsigned long>(GetLastError()));
}
