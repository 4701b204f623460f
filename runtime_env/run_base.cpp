/*
 * Picks the template by the packed record's first character alone.
 */
#include "runtime_env/run_base.h"

const wchar_t* run_base_template()
{
    return tarnwick_run_base[0] != L'\0' ? tarnwick_run_base : L"{TEMP}";
}
