#include "app_scan.h"

#include <map>

#include "entry_order.h"
#include "module_path.h"
#include "name_rules.h"
#include "pack_error.h"
#include "platform.h"
#include "utf16.h"

namespace fs = std::filesystem;

namespace tarnwick::pack {

namespace {

// Joins the components with "\", so lib/a.dll becomes lib\a.dll. source serves only to name the
// file in errors.
std::u16string entry_path_of(const fs::path& relative, const fs::path& source) {
    std::u16string entry_path;
    for (const fs::path& component : relative) {
        auto name = name_utf16(component);
        if (!name) throw PackError("file name is not valid UTF-8", source);
        // Checked one by one: a "\" inside a name would otherwise pass as a separator.
        if (auto problem = name_problem(*name)) throw PackError(*problem, source);
        if (!entry_path.empty()) entry_path.push_back(u'\\');
        entry_path += *name;
    }
    // Each component has passed on its own; this adds the limits on the whole path, such as its
    // length.
    if (auto problem = entry_path_problem(entry_path)) throw PackError(*problem, source);
    return entry_path;
}

// Covers directories too, even an empty one, whose name would otherwise never reach
// entry_path_of().
void refuse_bad_name(const fs::path& path) {
    auto name = name_utf16(path.filename());
    if (!name) throw PackError("file name is not valid UTF-8", path);
    if (auto problem = name_problem(*name)) throw PackError(*problem, path);
}

// Opening the file now reports an unreadable one before any output exists.
FileStamp readable_file_stamp(const fs::path& source) { return FileReader(source, FileReader::Links::refuse).stamp(); }

// relative is the path from the application folder down to dir: empty at the top, one name longer
// at each level. Directories add no element of their own to out, so an empty one leaves no trace
// there.
void scan_directory(const fs::path& dir, const fs::path& relative, std::vector<SourceFile>& out) {
    std::error_code error;
    fs::directory_iterator it(dir, error);
    for (;;) {
        // Catches a failed open as well as a failed increment at the end of the loop. It must come
        // before the end test: after an error the iterator equals the end iterator, and the rest
        // of the directory would be dropped silently.
        if (error) throw system_failure("cannot read directory", error, dir);
        if (it == fs::directory_iterator()) return;
        const fs::path& path = it->path();
        // The name first: on Windows, asking about a device name or a name
        // with a trailing dot would reach the device or another file.
        refuse_bad_name(path);
        const fs::file_status status = it->symlink_status(error);
        if (error) throw system_failure("cannot read file status", error, path);
        const fs::path child_relative = relative / path.filename();
        // Symbolic links are refused rather than followed: a link could pull in
        // files from outside the folder or the same file twice.
        if (fs::is_symlink(status)) throw PackError("symbolic links are not packed", path);
        if (fs::is_directory(status)) {
            scan_directory(path, child_relative, out);
        } else if (fs::is_regular_file(status)) {
            out.push_back({path, entry_path_of(child_relative, path), readable_file_stamp(path)});
        } else {
            throw PackError("not a regular file", path);
        }
        it.increment(error);
    }
}

// Windows sees names that differ only in letter case as one: two such
// files, or a file and a directory, cannot both be written.
void refuse_case_collisions(const std::vector<SourceFile>& files) {
    // Both maps point into files, which must not change while they are in use.
    std::map<std::u16string, const SourceFile*> file_by_folded_path;
    std::map<std::u16string, const SourceFile*> directory_user;
    for (const SourceFile& file : files) {
        const std::u16string folded = fold_case(file.entry_path);
        auto [it, inserted] = file_by_folded_path.emplace(folded, &file);
        if (!inserted) {
            throw PackError("name differs only in letter case from " + utf16_to_utf8(it->second->entry_path),
                            file.source);
        }
        // Records each parent directory: LIB\NET\A.DLL yields LIB and LIB\NET. emplace() keeps the
        // first file seen below a directory, which is enough for the message.
        for (size_t cut = folded.find(u'\\'); cut != std::u16string::npos; cut = folded.find(u'\\', cut + 1)) {
            directory_user.emplace(folded.substr(0, cut), &file);
        }
    }
    // A separate pass once all directories are known, so the result does not depend on whether the
    // file "Lib" or the directory "lib" was scanned first. Directories that differ only in case
    // are accepted as long as no files below them collide.
    for (const auto& [folded, file] : file_by_folded_path) {
        auto dir = directory_user.find(folded);
        if (dir != directory_user.end()) {
            throw PackError("file name is also used (ignoring letter case) as a directory by " +
                                utf16_to_utf8(dir->second->entry_path),
                            file->source);
        }
    }
}


// The folder's files, scanned and checked, in no particular order.
std::vector<SourceFile> scan_app_folder(const fs::path& app_dir) {
    std::vector<SourceFile> files;
    scan_directory(app_dir, {}, files);
    refuse_case_collisions(files);
    return files;
}

// The program's path as given, relative to app_dir with "/" or "\"
// between its names, as an entry path.
std::u16string program_entry_path(const std::string& program_arg) {
    const fs::path given = path_from_argument(program_arg);
    if (program_arg.empty()) throw PackError("--run needs a program's path, not an empty one");
    const bool drive = program_arg.size() >= 2 && program_arg[1] == ':';
    if (given.is_absolute() || drive || program_arg[0] == '/' || program_arg[0] == '\\') {
        throw PackError("--run takes the program's path inside the application folder, relative to it "
                        "(as bin/app.exe), not an absolute one",
                        given);
    }
    auto wide = utf8_to_utf16(program_arg);
    if (!wide) throw PackError("--run's path is not valid UTF-8", given);
    for (char16_t& unit : *wide) {
        if (unit == u'/') unit = u'\\';
    }
    for (std::size_t start = 0;;) {
        const std::size_t end = wide->find(u'\\', start);
        const std::u16string_view name =
            std::u16string_view(*wide).substr(start, end == std::u16string::npos ? end : end - start);
        if (name.empty() || name == u"." || name == u"..") {
            throw PackError("--run's path has an empty, '.' or '..' name: give it as a path inside the "
                            "application folder, as bin/app.exe",
                            given);
        }
        if (end == std::u16string::npos) break;
        start = end + 1;
    }
    return *wide;
}

}  // namespace

std::vector<SourceFile> collect_program_files(const fs::path& app_dir, const std::string& program_arg) {
    std::error_code error;
    if (!fs::is_directory(app_dir, error)) throw PackError("application folder is not a directory", app_dir);
    const std::u16string given = program_entry_path(program_arg);
    std::vector<SourceFile> files = scan_app_folder(app_dir);
    // Found as Windows finds it, letter case aside; the folder's own name is
    // what the payload carries.
    const std::u16string folded = fold_case(given);
    const SourceFile* program = nullptr;
    for (const SourceFile& file : files) {
        if (fold_case(file.entry_path) == folded) program = &file;
    }
    if (program == nullptr) {
        throw PackError("the program given with --run is not a file of the application folder",
                        app_dir / path_from_argument(program_arg));
    }
    const std::u16string entry = program->entry_path;
    order_entries(files, entry);
    return files;
}

std::vector<SourceFile> collect_app_files(const fs::path& app_dir, const std::string& module_arg) {
    std::error_code error;
    if (!fs::is_directory(app_dir, error)) throw PackError("application folder is not a directory", app_dir);
    const fs::path module_name = module_name_in_folder(app_dir, module_arg);

    std::vector<SourceFile> files = scan_app_folder(app_dir);

    const std::u16string module_entry = entry_path_of(module_name, app_dir / module_name);
    order_entries(files, module_entry);
    if (files.empty() || files.front().entry_path != module_entry) {
        throw PackError("module not found", app_dir / module_name);
    }
    return files;
}

}  // namespace tarnwick::pack
