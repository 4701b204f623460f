#pragma once

#include <string>

#include "version_number.h"

namespace tarnwick::pack {

// What a launcher's version block says. The strings left empty take their
// defaults (description: NAME.exe; product: NAME; the version texts: the
// numbers) or, for company and copyright, are left out.
struct VersionBlock {
    std::string name;  // the program's name, UTF-8, without ".exe"
    VersionNumber file_version{};
    VersionNumber product_version{};
    std::u16string company;
    std::u16string description;
    std::u16string copyright;
    std::u16string product;
    std::u16string file_version_text;
    std::u16string product_version_text;
};

// The RT_VERSION data: fixed file and product version, and one US English
// Unicode string table (UTF-8 name in, UTF-16 out).
std::string version_resource(const VersionBlock& block);

}  // namespace tarnwick::pack
