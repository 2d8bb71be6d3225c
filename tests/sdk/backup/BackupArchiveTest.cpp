// The files of a chat backup: cutting an archive into parts of exactly 9 MiB and joining them,
// the addresses of a backup record and the local names they give, and the job state's final
// cancelled status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/internal/KQBackupArchive.h"
#include "ChatService/KQChatManager/types/KQBackupOptions.h"
#include "platform/foundation/FileIO.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;
using KQBackupArchive::kPartSize;

// Gives the archive tests files of a chosen size under the temporary home, and a way to read a
// size back.
class BackupArchive : public kqtest::TempHomeTest {
protected:
    // Each byte depends on its offset and the pattern repeats every 251 bytes. 9 MiB is no
    // multiple of 251, so parts joined in the wrong order give different bytes, not an equal file
    // by chance.
    std::string makeFile(const std::string& name, std::uint64_t size) {
        const std::string path = homePath() + "/" + name;
        std::ofstream out(path, std::ios::binary);
        std::vector<char> block(64 * 1024);
        for (std::uint64_t written = 0; written < size;) {
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((written + i) * 7 % 251);
            // The last block is cut to what remains: kPartSize + 1 takes 144 full blocks and then
            // one byte.
            const auto n = std::min<std::uint64_t>(block.size(), size - written);
            out.write(block.data(), static_cast<std::streamsize>(n));
            written += n;
        }
        // Returning destroys the stream, which flushes and closes it, so callers see the file at
        // its full size.
        return path;
    }
    static std::uint64_t sizeOf(const std::string& path) { return fs::file_size(path); }
};

TEST_F(BackupArchive, PartsAreExactlyNineMebibytesAndJoinBackToTheArchive) {
    struct Case {
        std::uint64_t size;
        std::vector<std::uint64_t> parts;  // empty: the archive is its own single part
    };
    // The sizes sit around the limit: exactly kPartSize stays whole, and one byte more gives a
    // second part of one byte.
    const Case cases[] = {
        {1, {}},
        {kPartSize, {}},
        {kPartSize + 1, {kPartSize, 1}},
        {2 * kPartSize + 5, {kPartSize, kPartSize, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string archive = makeFile("alice_17.zip", c.size);
        auto parts = KQBackupArchive::cutArchive(archive, kPartSize, nullptr);
        ASSERT_TRUE(parts);
        // An archive that fits is returned under its own path, with no copy made, so there is
        // nothing to join or remove.
        if (c.parts.empty()) {
            EXPECT_EQ(*parts, std::vector<std::string>{archive});
            continue;
        }
        ASSERT_EQ(parts->size(), c.parts.size());
        for (std::size_t i = 0; i < parts->size(); ++i) {
            char suffix[8];
            // Parts count from zero and drop the extension: alice_17.zip gives alice_17_000, then
            // alice_17_001.
            std::snprintf(suffix, sizeof suffix, "_%03zu", i);
            EXPECT_EQ((*parts)[i], homePath() + "/alice_17" + suffix);
            EXPECT_EQ(sizeOf((*parts)[i]), c.parts[i]);
        }
        // Both cut cases join to this same path, so the second passes only if joinParts replaces
        // the earlier file instead of appending to it.
        const std::string joined = homePath() + "/joined.zip";
        ASSERT_TRUE(KQBackupArchive::joinParts(*parts, joined));
        EXPECT_EQ(platform::readFileData(joined), platform::readFileData(archive));
        for (const auto& p : *parts) fs::remove(p);
    }
}

TEST_F(BackupArchive, ACancelOrAMissingPartLeavesNoPartBehind) {
    const std::string archive = makeFile("alice_18.zip", 2 * kPartSize + 1);
    // Counts the calls of the cancel callback, which answers false the first time and true from
    // the second on.
    int asked = 0;
    // Cancelled before the second part.
    EXPECT_FALSE(KQBackupArchive::cutArchive(archive, kPartSize, [&] { return ++asked > 1; }));
    // This size would make three parts, so the three suffixes cover every name the cut could have
    // used.
    for (const char* suffix : {"_000", "_001", "_002"}) EXPECT_FALSE(fs::exists(homePath() + "/alice_18" + suffix));

    EXPECT_FALSE(KQBackupArchive::cutArchive(homePath() + "/missing.zip", kPartSize, nullptr));
    const std::string joined = homePath() + "/joined.zip";
    // The first input exists and the second does not, so the join must fail without leaving a
    // partial output.
    EXPECT_FALSE(KQBackupArchive::joinParts({archive, homePath() + "/missing_001"}, joined));
    EXPECT_FALSE(fs::exists(joined));
}

TEST(BackupRecord, AddressesAndTheNamesTheyGiveLocally) {
    // Empty pieces, from a doubled or trailing comma, give no address.
    EXPECT_EQ(KQBackupArchive::partAddresses("http://h/a/b/chatfiles/u1,,http://h/a/b/chatfiles/u2,"),
              (std::vector<std::string>{"http://h/a/b/chatfiles/u1", "http://h/a/b/chatfiles/u2"}));
    EXPECT_TRUE(KQBackupArchive::partAddresses("").empty());

    // The name is the last path segment without query or fragment, so the slash in ?x=/y does not
    // count. Segments that are empty, a dot, two dots or contain backslashes give no name.
    const std::pair<const char*, std::optional<std::string>> names[] = {
        {"http://h/o/a/chatfiles/8f0c-11", "8f0c-11"},
        {"http://h/o/a/chatfiles/u1?x=/y#z", "u1"},
        {"plain", "plain"},
        {"http://h/o/a/chatfiles/", std::nullopt},
        {"http://h/o/a/..", std::nullopt},
        {"http://h/o/a/.", std::nullopt},
        {"http://h/o/a/..\\..\\x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [address, name] : names) EXPECT_EQ(KQBackupArchive::localPartName(address), name) << address;
    // The explicit length keeps the NUL inside the string; without it the literal would end at u1.
    EXPECT_EQ(KQBackupArchive::localPartName(std::string("u1\0x", 4)), std::nullopt);
}

TEST(BackupOptions, TheCancelledStatusOfEachKindIsFinal) {
    struct Case {
        std::shared_ptr<KQBackupOptions> job;
        std::int64_t cancelled;
        std::int64_t other;  // the other kind's cancelled value, which is no final state here
    };
    const Case cases[] = {{KQBackupOptions::initWithBackup("Backup"), 5, 4},
                          {KQBackupOptions::initWithRestore("Restore"), 4, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job->modelId());
        EXPECT_EQ(c.job->status(), 0);
        // The other kind's value goes first because the job's own cancelled value locks the
        // status: a backup job moves from 4 to 1, but once at 5 it ignores 7.
        c.job->setStatus(c.other);
        c.job->setStatus(1);
        EXPECT_EQ(c.job->status(), 1);
        c.job->setStatus(c.cancelled);
        EXPECT_TRUE(c.job->isCancelled());
        c.job->setStatus(7);
        EXPECT_EQ(c.job->status(), c.cancelled);
    }
    // Without a kind neither value is final, so 5 gives way to 2.
    KQBackupOptions plain;
    EXPECT_EQ(plain.type(), -1);
    EXPECT_EQ(plain.status(), -1);
    plain.setStatus(5);
    plain.setStatus(2);
    EXPECT_EQ(plain.status(), 2) << "a job of no kind takes every value";
}

}  // namespace
