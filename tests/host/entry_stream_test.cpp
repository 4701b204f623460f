#include "entry_stream.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <utility>

#include "app_scan.h"
#include "pack_error.h"

namespace fs = std::filesystem;

namespace tarnwick::pack {
namespace {

class EntryStreamTest : public ::testing::Test {
protected:
    // The process ID keeps runs at the same time apart; removing the directory first clears what
    // an earlier run may have left under the same ID.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("entry_stream_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "sub");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The temporary stream closes at the end of the statement, so the content is in the file
    // before a scan follows.
    void write_file(const fs::path& relative, const std::string& content) {
        std::ofstream(dir_ / relative, std::ios::binary) << content;
    }

    static std::string collect(const std::vector<SourceFile>& files) {
        std::string stream;
        write_entry_stream(files, [&](const char* data, std::size_t size) { stream.append(data, size); });
        return stream;
    }

    FileStamp current_stamp(const fs::path& relative) const {
        return FileReader(dir_ / relative, FileReader::Links::refuse).stamp();
    }

    fs::path dir_;
};

TEST_F(EntryStreamTest, EncodesPathsSizesContentAndTerminator) {
    write_file("m.dll", "MZ");
    write_file("sub/e", "");
    const std::vector<SourceFile> files = collect_app_files(dir_, "m.dll");

    using namespace std::string_literals;
    // Each entry is its path in UTF-16LE with a zero unit, the size in 8 little-endian bytes, then
    // the content; a lone zero unit ends the stream. The s suffix keeps the embedded zeros.
    const std::string expected =
        "m\0.\0d\0l\0l\0\0\0"s "\x02\0\0\0\0\0\0\0"s "MZ"
        "s\0u\0b\0\\\0e\0\0\0"s "\0\0\0\0\0\0\0\0"s
        "\0\0"s;
    const std::string stream = collect(files);
    EXPECT_EQ(stream, expected);
    // The size worked out from the records must match the bytes written: 22 + 20 + 2 = 44 here.
    EXPECT_EQ(entry_stream_size(files), stream.size());
}

TEST_F(EntryStreamTest, EncodesNonAsciiPathAsUtf16LittleEndian) {
    write_file("\xC3\xBC\xF0\x9F\x98\x80", "");  // U+00FC U+1F600
    using namespace std::string_literals;
    // U+00FC is one unit (FC 00), U+1F600 the surrogate pair D83D DE00, each unit with its low
    // byte first.
    const std::string expected = "\xFC\0\x3D\xD8\x00\xDE\0\0"s "\0\0\0\0\0\0\0\0"s "\0\0"s;
    EXPECT_EQ(collect(collect_app_files(dir_, "\xC3\xBC\xF0\x9F\x98\x80")), expected);
}

// Between the scan and the read: each change makes the recorded layout wrong
// or the packed bytes a different version of the file than was scanned.
TEST_F(EntryStreamTest, RefusesFileThatChangedAfterScanning) {
    const std::string original(3000, 'x');
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"grown", [&] { write_file("m.dll", original + "y"); }},
        {"shrunk", [&] { write_file("m.dll", original.substr(1)); }},
        {"emptied", [&] { write_file("m.dll", ""); }},
        {"replaced by another file of the same size",
         [&] {
             // The size stays 3000, so comparing sizes alone would miss this change.
             write_file("other", std::string(3000, 'z'));
             fs::rename(dir_ / "other", dir_ / "m.dll");
         }},
        {"rewritten in place to the same size",
         [&] {
             // The change time moves at the file system's clock granularity, so
             // rewrite until the stamp shows it; the content differs every time.
             const FileStamp scanned = collect_app_files(dir_, "m.dll").front().stamp;
             for (char fill = 'a'; current_stamp("m.dll") == scanned; fill = fill == 'z' ? 'a' : fill + 1) {
                 // Opening with in and out does not truncate, so the file keeps its size and
                 // identity throughout.
                 std::fstream(dir_ / "m.dll", std::ios::binary | std::ios::in | std::ios::out)
                     << std::string(3000, fill);
             }
         }},
    };
    for (const auto& [name, change] : changes) {
        // Restores the content that the previous change replaced.
        write_file("m.dll", original);
        const std::vector<SourceFile> files = collect_app_files(dir_, "m.dll");
        change();
        try {
            collect(files);
            ADD_FAILURE() << "a file " << name << " after scanning was packed";
        } catch (const PackError& error) {
            EXPECT_EQ(error.path(), dir_ / "m.dll") << name;
            EXPECT_NE(std::string(error.what()).find("changed while packing"), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace tarnwick::pack
