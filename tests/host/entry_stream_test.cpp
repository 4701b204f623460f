#include "entry_stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "app_scan.h"
#include "pack_error.h"

namespace fs = std::filesystem;

namespace tarnwick::pack {
namespace {

class EntryStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("entry_stream_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "sub");
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write_file(const fs::path& relative, const std::string& content) {
        std::ofstream(dir_ / relative, std::ios::binary) << content;
    }

    static std::string collect(const std::vector<SourceFile>& files) {
        std::string stream;
        write_entry_stream(files, [&](const char* data, std::size_t size) { stream.append(data, size); });
        return stream;
    }

    fs::path dir_;
};

TEST_F(EntryStreamTest, EncodesPathsSizesContentAndTerminator) {
    write_file("m.dll", "MZ");
    write_file("sub/e", "");
    const std::vector<SourceFile> files = collect_app_files(dir_, "m.dll");

    using namespace std::string_literals;
    const std::string expected =
        "m\0.\0d\0l\0l\0\0\0"s "\x02\0\0\0\0\0\0\0"s "MZ"
        "s\0u\0b\0\\\0e\0\0\0"s "\0\0\0\0\0\0\0\0"s
        "\0\0"s;
    const std::string stream = collect(files);
    EXPECT_EQ(stream, expected);
    EXPECT_EQ(entry_stream_size(files), stream.size());
}

TEST_F(EntryStreamTest, EncodesNonAsciiPathAsUtf16LittleEndian) {
    write_file("\xC3\xBC\xF0\x9F\x98\x80", "");  // U+00FC U+1F600
    using namespace std::string_literals;
    const std::string expected = "\xFC\0\x3D\xD8\x00\xDE\0\0"s "\0\0\0\0\0\0\0\0"s "\0\0"s;
    EXPECT_EQ(collect(collect_app_files(dir_, "\xC3\xBC\xF0\x9F\x98\x80")), expected);
}

TEST_F(EntryStreamTest, RefusesFileWhoseSizeChangedAfterScanning) {
    write_file("m.dll", std::string(3000, 'x'));
    for (std::uint64_t recorded : {2999u, 3001u, 0u}) {
        const std::vector<SourceFile> files = {{dir_ / "m.dll", u"m.dll", recorded}};
        try {
            collect(files);
            ADD_FAILURE() << "recorded size " << recorded << " was accepted";
        } catch (const PackError& error) {
            EXPECT_EQ(error.path(), dir_ / "m.dll");
        }
    }
}

}  // namespace
}  // namespace tarnwick::pack
