#pragma once

#include <optional>
#include <vector>

#include "icon_file.h"
#include "pe_file.h"
#include "version_resource.h"

namespace tarnwick::pack {

// A program's own icon group, the first one it holds, with all its images as
// the program carries them; nullopt when it has none, or one that does not
// hold together (an image missing, or neither PNG nor DIB).
std::optional<std::vector<IconImage>> program_icon(const PeFile& program);

// What a program's version block says: the fixed file and product versions
// and the strings of its first string table (company, description, product,
// copyright, the version texts), into block; name stays as it is. False, and
// block unchanged, when it has no version block that can be read.
bool take_program_version(const PeFile& program, VersionBlock& block);

}  // namespace tarnwick::pack
