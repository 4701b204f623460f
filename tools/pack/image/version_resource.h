#pragma once

#include <string>

#include "version_number.h"

namespace tarnwick::pack {

// The RT_VERSION data: fixed file and product version, and one US English
// Unicode string table with the program's name (UTF-8 in, UTF-16 out).
std::string version_resource(const std::string& name, const VersionNumber& version);

}  // namespace tarnwick::pack
