#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pe_file.h"
#include "source_file.h"

namespace tarnwick::pack {

// Every DLL that the module or program (start, read as start_image)
// imports, and every DLL of the folder that those import in turn, must be
// found when it starts: beside it in the folder (where the loader looks
// first), or part of Windows itself (windows_dlls.h). A missing one, or one
// of the folder's that is not a PE file or is built for another machine,
// throws a PackError naming the DLL, who imports it and what to do. An
// import of a redistributable runtime that the folder lacks is returned as
// a warning naming it, one per runtime.
std::vector<std::string> check_imports(const std::vector<SourceFile>& files, const SourceFile& start,
                                       const PeFile& start_image);

}  // namespace tarnwick::pack
