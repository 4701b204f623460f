#pragma once

#include <string_view>
#include <vector>

#include "source_file.h"

namespace tarnwick::pack {

// The payload order: the module first, then the other files at the root,
// then the files in subdirectories; each group in ascending order of the
// UTF-16 code units of the whole entry path.
void order_entries(std::vector<SourceFile>& files, std::u16string_view module_path);

}  // namespace tarnwick::pack
