// The launcher's reporters in the native build: each records what it would
// have reported and jumps back to the harness (shim_run_body) instead of
// ending the process. The one file that names the reporters' header.
#define SHIM_NO_REDIRECTS
#include "launcher_prelude.h"

#include "base/reporters.h"

#include "shim.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace {
std::jmp_buf* back_to_harness = nullptr;
const char* ending = nullptr;

[[noreturn]] void end_run(const char* what)
{
    ending = what;
    if (back_to_harness == nullptr) {
        std::fprintf(stderr, "launcher code ended outside shim_run_body: %s\n", what);
        std::abort();
    }
    std::longjmp(*back_to_harness, 1);
}
}  // namespace

const char* shim_run_body(ShimBody body, void* context)
{
    std::jmp_buf here;
    std::jmp_buf* outer = back_to_harness;
    back_to_harness = &here;
    if (setjmp(here) == 0) {
        body(context);
        back_to_harness = outer;
        return nullptr;
    }
    back_to_harness = outer;
    return ending;
}

void shim_abort() { end_run("abort"); }

void fail_with_message(const char* text) { end_run(text); }
void fail_template_expansion(const wchar_t*) { end_run("fail_template_expansion"); }
void fail_with_system_error(const char* text, uint32_t) { end_run(text); }
void fail_to_open_for_writing(const wchar_t*) { end_run("fail_to_open_for_writing"); }
void fail_with_run_base(const wchar_t*, uint32_t) { end_run("fail_with_run_base"); }
void warn_kept_directory_not_used(const wchar_t*) {}
void warn_kept_directory_stranger(const wchar_t*, const wchar_t*) {}
void warn_kept_directory_not_repaired(const wchar_t*, uint32_t) {}
void warn_written_files_left(const wchar_t*) {}
void configure_abnormal_end() {}
