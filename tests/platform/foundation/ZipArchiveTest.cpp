// Zip archives: files in and out by their entry names, and entries that would land outside the
// destination refused.
#include <gtest/gtest.h>

#include <minizip/zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/foundation/ZipArchive.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

// Keeps every path below the temporary home, so archives and unpacked files of one test do not
// meet those of another.
class ZipArchive : public kqtest::TempHomeTest {
protected:
    fs::path at(const std::string& name) const { return fs::path(homePath()) / name; }
    static void write(const fs::path& path, const std::string& text) {
        // A file stream does not create folders, so the parents must exist before it opens the
        // file.
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before an archive is made from it.
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // An archive with one entry of that name, made without the helper's checks.
    void rawArchive(const fs::path& path, const std::string& entry) const {
        zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
        // ASSERT_* returns from the function it stands in, which is why this helper has to return
        // void.
        ASSERT_TRUE(zip);
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip(zip, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6), ZIP_OK);
        // 4 is the length of "evil" without its terminating zero.
        ASSERT_EQ(zipWriteInFileInZip(zip, "evil", 4), ZIP_OK);
        zipCloseFileInZip(zip);
        // Closing writes the directory of entries at the end of the archive; a reader needs it to
        // find the entry.
        ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
    }
};

TEST_F(ZipArchive, FilesGoInUnderTheirEntryNamesAndComeBackOut) {
    write(at("logs/a.log"), "first");
    write(at("logs/Statistic/b.log"), std::string(100000, 'b'));
    // The entry name is given apart from the source path, so logs/Statistic/b.log goes in as plain
    // "b.log" and comes out without its folders.
    ASSERT_TRUE(platform::zip::createArchive(at("out.zip").string(), {{"a.log", at("logs/a.log").string()},
                                                                      {"b.log", at("logs/Statistic/b.log").string()}}));
    EXPECT_EQ(platform::zip::entryNames(at("out.zip").string()), (std::vector<std::string>{"a.log", "b.log"}));
    ASSERT_TRUE(platform::zip::unpackArchive(at("out.zip").string(), at("unpacked").string()));
    EXPECT_EQ(read(at("unpacked/a.log")), "first");
    EXPECT_EQ(read(at("unpacked/b.log")), std::string(100000, 'b'));

    // One source that cannot be read fails the whole call.
    EXPECT_FALSE(platform::zip::createArchive(at("bad.zip").string(), {{"x", at("missing").string()}}));
    EXPECT_FALSE(fs::exists(at("bad.zip"))) << "a failed archive is removed";
    EXPECT_FALSE(platform::zip::entryNames(at("logs/a.log").string())) << "no zip archive";
    EXPECT_FALSE(platform::zip::unpackArchive(at("logs/a.log").string(), at("x").string()));
}

TEST_F(ZipArchive, EntriesThatLeaveTheDestinationAreRefused) {
    // Refused are an empty name, a leading slash, a backslash, and any part that is empty, "." or
    // "..". A slash at the end is allowed, since it marks a folder.
    const std::pair<const char*, bool> names[] = {
        {"a.txt", true},      {"dir/a.txt", true}, {"dir/", true},     {"../a.txt", false},
        {"dir/../../a", false}, {"/etc/a", false}, {"./a", false},     {"a//b", false},
        {"a\\..\\b", false},   {"", false},        {"..", false},
    };
    for (const auto& [name, safe] : names) EXPECT_EQ(platform::zip::isSafeEntryName(name), safe) << name;

    // Without the refusal, the first and third names would both land beside "dest":
    // dest/sub/../../escaped.txt is the same place as dest/../escaped.txt. The second ignores the
    // destination altogether.
    for (const char* entry : {"../escaped.txt", "/tmp/escaped.txt", "sub/../../escaped.txt"}) {
        SCOPED_TRACE(entry);
        rawArchive(at("slip.zip"), entry);
        EXPECT_FALSE(platform::zip::unpackArchive(at("slip.zip").string(), at("dest").string()));
        EXPECT_FALSE(fs::exists(at("escaped.txt")));
        EXPECT_FALSE(fs::exists("/tmp/escaped.txt"));
    }
    // A folder of the destination that is a link leading out.
    fs::create_directories(at("outside"));
    fs::create_directories(at("dest2"));
    fs::create_directory_symlink(at("outside"), at("dest2/link"));
    // Nothing is wrong with this name as text, so checking names is not enough: unpacking has to
    // notice that "link" on the disk leads to another folder.
    rawArchive(at("link.zip"), "link/escaped.txt");
    EXPECT_FALSE(platform::zip::unpackArchive(at("link.zip").string(), at("dest2").string()));
    EXPECT_FALSE(fs::exists(at("outside/escaped.txt")));
}

}  // namespace
