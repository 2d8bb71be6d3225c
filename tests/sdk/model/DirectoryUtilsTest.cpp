// The attachment folders on real files in a fresh home: layout, repair of what stands in
// their way, the backup mark, refusal of paths that leave their root, time-based names.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "platform/Clock.h"
#include "platform/foundation/Home.h"
#include "sdk/model/ModelFixtures.h"

namespace {

namespace fs = std::filesystem;

// Compares the paths DirectoryUtils returns with what is then on disk: folders, links and extended
// attributes. The chat root depends on the signed-in account, which is alice in the expected paths
// until a test calls signIn, and the chatter folders hang below that root. A missing root
// therefore also means no chatter folders. The probe here reads the one-byte backup attribute; a
// missing attribute, a longer one or a value other than 1 counts as unmarked. The last test needs
// no folders and holds the clock still to get predictable names.
bool markedForNoBackup(const std::string& path) {
    char value = 0;
    return ::getxattr(path.c_str(), "user.com.apple.MobileBackup", &value, 1) == 1 && value == 1;
}

class DirectoryUtilsTest : public modeltest::ModelTest {};

TEST_F(DirectoryUtilsTest, LayoutUnderTheLibraryWithOneMessagesFolderPerChatter) {
    const std::string library = platform::Home::libraryPath();
    EXPECT_EQ(DirectoryUtils::applicationLibraryDirectory(), library);
    EXPECT_EQ(DirectoryUtils::applicationLogDirectory(), library);
    EXPECT_EQ(DirectoryUtils::applicationHomeDirectory(), platform::Home::root());
    EXPECT_EQ(DirectoryUtils::applicationDocumentsDirectory(), platform::Home::root() + "/Documents");
    EXPECT_EQ(DirectoryUtils::applicationTemporaryDirectory(), platform::Home::tmpPath());

    EXPECT_EQ(DirectoryUtils::chatBufferDir(), library + "/appdata/chatbuffer");
    EXPECT_EQ(DirectoryUtils::chatRootDir(), library + "/appdata/alice/chat");
    const std::string bob = library + "/appdata/alice/chat/bob/messages";
    // All four attachment kinds share one folder per chatter, so file names have to keep them
    // apart.
    for (auto folder : {DirectoryUtils::chatImageDirForChatter("bob"), DirectoryUtils::chatAudioDirForChatter("bob"),
                        DirectoryUtils::chatVideoDirForChatter("bob"), DirectoryUtils::chatFileDirForChatter("bob")})
        EXPECT_EQ(folder, bob);
    EXPECT_TRUE(fs::is_directory(bob));

    // Only attachment body types have a folder; the others make nothing.
    struct Case {
        std::uint64_t type;
        bool folder;
    } cases[] = {{1, false}, {2, true}, {3, true}, {4, false}, {5, true}, {6, true}, {7, false}, {0, false}};
    for (const auto& c : cases) {
        // A fresh chatter for each type, such as carol2 or carol4, keeps a folder made by one case
        // from satisfying the existence check of another.
        const std::string chatter = "carol" + std::to_string(c.type);
        const auto folder = DirectoryUtils::chatDirForChatter(chatter, c.type);
        EXPECT_EQ(folder.has_value(), c.folder) << c.type;
        EXPECT_EQ(fs::exists(library + "/appdata/alice/chat/" + chatter), c.folder) << c.type;
    }

    // With an empty account name there is no chat root, and the call for a chatter folder fails
    // with it instead of falling back to another place.
    signIn("");
    EXPECT_FALSE(DirectoryUtils::chatRootDir());
    EXPECT_FALSE(DirectoryUtils::chatFileDirForChatter("bob"));
}

TEST_F(DirectoryUtilsTest, WhatStandsWhereAFolderBelongsIsReplacedByTheFolder) {
    const std::string library = platform::Home::libraryPath();
    const std::string root = library + "/appdata/alice/chat";
    struct Case {
        std::string path;
        // The common return type is an optional because the chat root and chatter folders can be
        // refused; chatBufferDir returns a plain path and is wrapped to fit.
        std::function<std::optional<std::string>()> make;
    } cases[] = {
        {library + "/appdata/chatbuffer", [] { return std::optional(DirectoryUtils::chatBufferDir()); }},
        {root, [] { return DirectoryUtils::chatRootDir(); }},
        {root + "/bob/messages", [] { return DirectoryUtils::chatFileDirForChatter("bob"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Only the parent is created, so that the last path component is free to be taken by a
        // plain file. In the second case the file stands at the chat root itself; the third then
        // builds on the folder that replaced it.
        fs::create_directories(fs::path(c.path).parent_path());
        std::ofstream(c.path) << "in the way";
        EXPECT_EQ(c.make(), c.path);
        // symlink_status does not follow links, so a link to a folder would fail here; a real
        // folder is required.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(c.path)));
        EXPECT_TRUE(markedForNoBackup(c.path));
    }
}

TEST_F(DirectoryUtilsTest, NewFoldersAreMarkedForNoBackupAndExistingOnesAreLeftAlone) {
    for (const std::string& made : {DirectoryUtils::chatBufferDir(), *DirectoryUtils::chatRootDir(),
                                    *DirectoryUtils::chatFileDirForChatter("bob")})
        EXPECT_TRUE(markedForNoBackup(made)) << made;

    const std::string existing = platform::Home::libraryPath() + "/appdata/alice/chat/erin/messages";
    // Made by the test without the attribute. The call returns the folder but leaves it unmarked,
    // so the mark belongs to creation and is not renewed on each use.
    fs::create_directories(existing);
    EXPECT_EQ(DirectoryUtils::chatFileDirForChatter("erin"), existing);
    EXPECT_FALSE(markedForNoBackup(existing));
}

TEST_F(DirectoryUtilsTest, FoldersThatWouldResolveOutsideTheirRootAreRefused) {
    const std::string library = platform::Home::libraryPath();
    const std::string elsewhere = scratch() + "/elsewhere";
    fs::create_directories(elsewhere);

    // A chatter folder, or its messages folder, that is a link out of the chat root.
    const std::string root = *DirectoryUtils::chatRootDir();
    // Here the chatter folder itself is the link. For oscar below, the chatter folder is real and
    // only the messages folder inside it leads out, so checking the first level alone would not be
    // enough.
    fs::create_directory_symlink(elsewhere, root + "/mallory");
    EXPECT_FALSE(DirectoryUtils::chatImageDirForChatter("mallory"));
    fs::create_directories(root + "/oscar");
    fs::create_directory_symlink(elsewhere, root + "/oscar/messages");
    EXPECT_FALSE(DirectoryUtils::chatFileDirForChatter("oscar"));

    // An account folder that is a link out of the Library.
    fs::create_directories(library + "/appdata");
    fs::create_directory_symlink(elsewhere, library + "/appdata/trudy");
    // The chat root is worked out from the current account on each call, so after this sign-in the
    // path runs through the trudy link.
    signIn("trudy");
    EXPECT_FALSE(DirectoryUtils::chatRootDir());
    EXPECT_FALSE(DirectoryUtils::chatImageDirForChatter("bob"));

    // The refusal has to come before any folder is made: creating first and checking afterwards
    // would leave entries behind in the link's target.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(DirectoryUtilsTest, TimeBasedNamesUuidsAndRandomNumbers) {
    // The clock counts seconds and the names use milliseconds, so 1700000000.123 becomes
    // 1700000000123.
    platform::ScopedManualClock clock(1'700'000'000.123);
    EXPECT_EQ(DirectoryUtils::generateTimeBasedStringForString("rec_"), "rec_1700000000123");
    // Only the part after the last dot is kept as the extension; the folder and the rest of the
    // source name, "clip.final", are dropped.
    EXPECT_EQ(DirectoryUtils::generateTimeBasedFileNameForUser("bob", "/tmp/clip.final.mp4"), "bob1700000000123.mp4");

    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(DirectoryUtils::generateUUID(), uuid));
    EXPECT_TRUE(std::regex_match(DirectoryUtils::generateTrimmedUUID(), std::regex("[0-9A-F]{32}")));

    // Both ends of the closed range come up; nothing outside it.
    std::set<std::int64_t> seen;
    // With four possible values, 2000 draws make it practically impossible for an even generator
    // to miss one, so the set comparison is stable.
    for (int i = 0; i < 2000; ++i) {
        const auto n = DirectoryUtils::randomNumber(-1, 2);
        ASSERT_GE(n, -1);
        ASSERT_LE(n, 2);
        seen.insert(n);
    }
    EXPECT_EQ(seen, (std::set<std::int64_t>{-1, 0, 1, 2}));
    EXPECT_EQ(DirectoryUtils::randomNumber(7, 7), 7);
    // When the upper end lies below the lower one, the first argument comes back instead of a
    // failure.
    EXPECT_EQ(DirectoryUtils::randomNumber(9, 3), 9);

    // Seeded from the clock's seconds: the same second gives the same number.
    EXPECT_EQ(DirectoryUtils::randomNumber(), DirectoryUtils::randomNumber());
}

}  // namespace
