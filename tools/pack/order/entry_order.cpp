/*
 * Sorts the files in place by a group number and then the entry path, so the path decides only
 * within a group.
 */
#include "entry_order.h"

#include <algorithm>
#include <tuple>

namespace tarnwick::pack {

void order_entries(std::vector<SourceFile>& files, std::u16string_view module_path) {
    auto group = [&](const SourceFile& file) {
        // An exact, case-sensitive match; if no file has this path, the root files come first.
        if (file.entry_path == module_path) return 0;
        return file.entry_path.find(u'\\') == std::u16string::npos ? 1 : 2;
    };
    // std::u16string compares char16_t as unsigned code units.
    std::sort(files.begin(), files.end(), [&](const SourceFile& a, const SourceFile& b) {
        return std::forward_as_tuple(group(a), a.entry_path) <
               std::forward_as_tuple(group(b), b.entry_path);
    });
}

}  // namespace tarnwick::pack
