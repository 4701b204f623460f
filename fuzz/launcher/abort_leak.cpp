// A template's abort (a value that does not fit, a process ID that is not a
// number) ends the launcher while it holds the inherited value it was
// checking: the process's end frees it there; here the run goes on, and
// that one allocation is no leak of the launcher's. Every other leak is
// still reported when the run ends.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:expand_placeholder\n";
}
