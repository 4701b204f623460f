#pragma once

#include <string>

namespace tarnwick::pack {

// The folder in which a launcher makes its run directories, as given to
// "exe --run-base": a path template with the launcher's own placeholders,
// expanded at every start. Checked here as far as it can be before it runs:
// only known placeholders, none whose value changes from run to run, and
// an absolute start (a drive's root, a UNC share, or {TEMP}, {HOME},
// {CACHE_DIR}, {PROGRAM_DIR}, {PROGRAM_BASE}, which hold whole paths and
// so stand nowhere else; {PROGRAM}, a file, stands nowhere). Answers the UTF-16 text for the stub's
// record, empty for the default "{TEMP}"; throws UsageError otherwise.
std::u16string checked_run_base(const std::string& utf8);

}  // namespace tarnwick::pack
