// Logging set-up: the line prefix, which loggers start and stop attach, statistics files, and
// the daily roll of the log files on a manual clock.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "Utility/utils/KQLog.h"
#include "Utility/utils/KQLogServer.h"
#include "platform/Clock.h"
#include "platform/foundation/Home.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

// The bytes come back untranslated, and a path that cannot be opened gives an empty string, not an
// error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// std::getline drops each '\n' and a closing newline adds no empty entry, so "a\nb\n" gives two
// lines, and a last line without a newline still counts. Empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Compares pointer identity, so two separately made loggers with the same settings count as
// different.
long countOf(const std::vector<KQLogServer::AttachedLogger>& loggers, const spdlog::sink_ptr& logger) {
    return std::count_if(loggers.begin(), loggers.end(),
                         [&](const KQLogServer::AttachedLogger& a) { return a.logger == logger; });
}

// Tells file loggers by their dynamic type, so the statistics logger counts as well as the general
// one while both are attached.
long fileLoggerCount(const std::vector<KQLogServer::AttachedLogger>& loggers) {
    return std::count_if(loggers.begin(), loggers.end(), [](const KQLogServer::AttachedLogger& a) {
        return std::dynamic_pointer_cast<KQRollingFileSink>(a.logger) != nullptr;
    });
}

// The name of this function and the stem of this file are part of the text the tests expect, as in
// "LogServerTest::logFromHelper -- ", so renaming either breaks them.
void logFromHelper(int number, const char* word) { KQLog("value %d and %s", number, word); }
void logStatisticFromHelper(const char* what) { KQLogStatistic("statistic %s", what); }

// The attached loggers are reached through static calls and the server is a shared instance, so
// state would carry over from one test to the next. SetUp and TearDown therefore both detach
// everything and turn the console off, and a test that wants the console logger must enable it
// before startLogger().
class LogServerTest : public testing::Test {
protected:
    void SetUp() override {
        KQLogServer::removeAllLoggers();
        KQLogServer::setConsoleLoggerEnabled(false);
    }

    void TearDown() override {
        server_->stopStatisticLogger();
        server_->stopLogger();
        KQLogServer::removeAllLoggers();
        KQLogServer::setConsoleLoggerEnabled(false);
    }

    std::string libraryLog(const std::string& sub = "") const {
        fs::path p = fs::path(platform::Home::libraryPath()) / "TessaVoLog";
        return (sub.empty() ? p : p / sub).string();
    }

    // Members are built in this order and destroyed in reverse, so the temporary home and the
    // manual clock are in place before the server is fetched. TearDown runs before any of them
    // goes away, so the loggers stop while both still hold.
    kqtest::ScopedTempHome home_;
    platform::ScopedManualClock clock_{1'700'000'000.0};
    std::shared_ptr<KQLogServer> server_ = KQLogServer::sharedInstance();
};

}  // namespace

TEST(KQLogFileStem, DropsFolderAndExtension) {
    // These are compile-time checks: a wrong stem stops the build, and the test body itself has
    // nothing left to run.
    static_assert(kq_log_detail::fileStem("sdk/ChatService/KQChatManager/internal/DirectoryUtils.cpp") == "DirectoryUtils");
    static_assert(kq_log_detail::fileStem("/abs/dir.d/KQChatManager+Chat.cpp") == "KQChatManager+Chat");
    static_assert(kq_log_detail::fileStem("NoExtension") == "NoExtension");
    // The dot belongs to the folder, so it must not be taken for the start of an extension.
    static_assert(kq_log_detail::fileStem("dir.d/file") == "file");
    // A leading dot starts the name, not an extension; cutting there would leave an empty stem.
    static_assert(kq_log_detail::fileStem("dir/.hidden") == ".hidden");
    SUCCEED();
}

TEST_F(LogServerTest, LinesCarryFileAndFunctionPrefix) {
    server_->startLogger();
    std::ostringstream captured;
    auto capture = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    // With "%v" the sink writes the bare message and a newline, so the exact comparison below
    // shows that the file and function prefix is part of the message and not of a logger's
    // pattern.
    capture->set_pattern("%v");
    KQLogServer::addLogger(capture, KQLogMaskGeneral);

    logFromHelper(7, "x");
    logStatisticFromHelper("not for the general loggers");

    EXPECT_EQ(captured.str(), "LogServerTest::logFromHelper -- value 7 and x\n");
    // One line in the file means that the statistic stayed out and that starting the logger wrote
    // nothing of its own.
    auto fileLines = lines(readFile(server_->fileLogger()->currentLogFilePath()));
    ASSERT_EQ(fileLines.size(), 1u);
    EXPECT_TRUE(fileLines[0].ends_with("] LogServerTest::logFromHelper -- value 7 and x")) << fileLines[0];
    // The check stops at the tens digit of the day because the clock's start is 22:13:20 UTC on 14
    // November 2023, which is already the 15th in zones far enough east.
    EXPECT_TRUE(fileLines[0].starts_with("2023-11-1")) << "stamped with the manual clock: " << fileLines[0];
}

TEST_F(LogServerTest, StartingTwiceLeavesOneOfEachLogger) {
    KQLogServer::setConsoleLoggerEnabled(true);
    server_->startLogger();
    // Holding the first logger keeps it alive after the second start, so that its path can still
    // be compared below.
    auto firstFile = server_->fileLogger();
    server_->startLogger();

    auto loggers = KQLogServer::allLoggers();
    EXPECT_EQ(loggers.size(), 3u);
    EXPECT_EQ(countOf(loggers, KQLogServer::systemLogger()), 1);
    EXPECT_EQ(countOf(loggers, KQLogServer::consoleLogger()), 1);
    EXPECT_EQ(fileLoggerCount(loggers), 1);
    // Together with the count of one above, this shows that the attached file logger is the
    // server's current one and not a leftover from the first start.
    EXPECT_EQ(countOf(loggers, server_->fileLogger()), 1);
    for (const auto& a : loggers) EXPECT_EQ(a.mask, KQLogMaskGeneral);
    // Within the rolling period the new file logger goes on writing the same file.
    EXPECT_EQ(server_->fileLogger()->currentLogFilePath(), firstFile->currentLogFilePath());
    EXPECT_EQ(server_->fileLogger()->logsDirectory(), libraryLog());
}

TEST_F(LogServerTest, ConsoleOffAttachesNoConsoleLogger) {
    server_->startLogger();
    auto loggers = KQLogServer::allLoggers();
    EXPECT_EQ(countOf(loggers, KQLogServer::consoleLogger()), 0);
    EXPECT_EQ(countOf(loggers, KQLogServer::systemLogger()), 1);
    EXPECT_EQ(fileLoggerCount(loggers), 1);
}

TEST_F(LogServerTest, StopLeavesOnlyTheSystemLogAndStartRestores) {
    KQLogServer::setConsoleLoggerEnabled(true);
    server_->startLogger();
    server_->stopLogger();

    auto loggers = KQLogServer::allLoggers();
    ASSERT_EQ(loggers.size(), 1u);
    EXPECT_EQ(loggers[0].logger, KQLogServer::systemLogger());
    EXPECT_EQ(server_->fileLogger(), nullptr);
    logFromHelper(1, "after stop");  // reaches no file

    server_->startLogger();
    EXPECT_EQ(KQLogServer::allLoggers().size(), 3u);
    ASSERT_NE(server_->fileLogger(), nullptr);
    // A start within the rolling period goes on with the same file, and the clock has not moved,
    // so a line written between stop and start would show up here.
    EXPECT_EQ(readFile(server_->fileLogger()->currentLogFilePath()).find("after stop"), std::string::npos);
}

TEST_F(LogServerTest, StatisticsGoOnlyToTheirOwnFiles) {
    server_->startLogger();
    server_->startStatisticLogger();
    auto first = server_->statisticLogger();
    server_->startStatisticLogger();

    auto loggers = KQLogServer::allLoggers();
    // The second start must detach the logger of the first; otherwise statistics would be written
    // twice and the count of file loggers below would be three.
    EXPECT_EQ(countOf(loggers, first), 0);
    EXPECT_EQ(countOf(loggers, server_->statisticLogger()), 1);
    EXPECT_EQ(fileLoggerCount(loggers), 2);  // general and statistics
    auto statistic = std::find_if(loggers.begin(), loggers.end(),
                                  [&](const auto& a) { return a.logger == server_->statisticLogger(); });
    EXPECT_EQ(statistic->mask, KQLogMaskStatistic);
    EXPECT_EQ(server_->statisticLogger()->logsDirectory(), libraryLog("Statistic"));

    // One line of each kind is logged and then looked for in both files, which shows that each
    // arrives where it belongs and does not leak into the other.
    logFromHelper(2, "general");
    logStatisticFromHelper("counted");
    std::string general = readFile(server_->fileLogger()->currentLogFilePath());
    std::string statistics = readFile(server_->statisticLogger()->currentLogFilePath());
    EXPECT_NE(general.find("value 2 and general"), std::string::npos);
    EXPECT_EQ(general.find("counted"), std::string::npos);
    EXPECT_NE(statistics.find("LogServerTest::logStatisticFromHelper -- statistic counted"), std::string::npos);
    EXPECT_EQ(statistics.find("general"), std::string::npos);

    server_->stopStatisticLogger();
    EXPECT_EQ(server_->statisticLogger(), nullptr);
    EXPECT_EQ(fileLoggerCount(KQLogServer::allLoggers()), 1);
}

TEST_F(LogServerTest, FourthDayDeletesTheOldestOfThreeFiles) {
    server_->startLogger();
    auto logger = server_->fileLogger();
    std::vector<std::string> paths;
    for (int day = 1; day <= 4; ++day) {
        // A step of exactly 86,400 seconds is enough to roll. Days 1 to 4 thus give four files,
        // and the fourth pushes out the first, leaving paths[1] to paths[3].
        if (day > 1) clock_->advanceSeconds(86'400);
        KQLog("day %d", day);
        // Read after the line is logged, so that the path names the file that took it.
        paths.push_back(logger->currentLogFilePath());
    }
    // A line just short of a day later stays in the fourth file.
    clock_->advanceSeconds(86'399);
    KQLog("day 4, late");

    std::vector<std::string> kept = logger->sortedLogFilePaths();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_FALSE(fs::exists(paths[0]));
    EXPECT_EQ(kept, std::vector<std::string>(paths.begin() + 1, paths.end()));
    for (int day = 2; day <= 4; ++day) {
        // The kept files run from oldest to newest, so day 2 is at kept[0] and day 4 at kept[2].
        std::string text = readFile(kept[day - 2]);
        EXPECT_NE(text.find("-- day " + std::to_string(day)), std::string::npos) << text;
    }
    EXPECT_NE(readFile(kept[2]).find("day 4, late"), std::string::npos);

    // A restart after the period opens a new file instead of reusing the newest.
    clock_->advanceSeconds(1);
    server_->startLogger();
    EXPECT_NE(server_->fileLogger()->currentLogFilePath(), kept[2]);
    // Still three files: days 3 and 4 and the new one, which counts although no line has been
    // logged since the restart. Day 2, at kept[0], has made way for it.
    EXPECT_EQ(server_->fileLogger()->sortedLogFilePaths().size(), 3u);
    EXPECT_FALSE(fs::exists(kept[0]));
}

TEST_F(LogServerTest, LoggingWhileStartingAndStoppingKeepsWholeLines) {
    server_->startLogger();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // The loop variable is captured by value because the thread outlives the iteration that
        // starts it.
        writers.emplace_back([t] {
            for (int i = 0; i < 300; ++i) KQLog("writer %d line %d end", t, i);
        });
    }
    // Each round takes the file logger away and puts it back under the running writers, and the
    // last round leaves it attached. Lines logged in between may reach no file, so the test checks
    // that the written lines are whole and not how many of the 1,200 arrived.
    for (int i = 0; i < 20; ++i) {
        server_->stopLogger();
        server_->startLogger();
        server_->startStatisticLogger();
    }
    for (auto& w : writers) w.join();
    // Logged after the writers have finished and with the logger attached, so the file cannot be
    // empty even if their lines all fell into gaps. It sits in a lambda so that its function name
    // is operator(), like theirs, and it passes the same prefix check.
    [] { KQLog("writer %d line %d end", -1, -1); }();

    auto written = lines(readFile(server_->fileLogger()->currentLogFilePath()));
    EXPECT_FALSE(written.empty());
    for (const auto& line : written) {
        {
            EXPECT_TRUE(line.ends_with(" end")) << line;
            EXPECT_NE(line.find("] LogServerTest::operator() -- writer "), std::string::npos) << line;
        }
    }
}

TEST_F(LogServerTest, UncaughtExceptionIsLoggedThenAborts) {
    // In this style the child process starts the test binary afresh instead of continuing from a
    // fork, which suits a statement that starts a thread. The handler is installed in the child
    // alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto throwUncaught = [] {
        KQLogServer::sharedInstance()->enableUncaughtExceptionHandler();
        // An exception leaving a thread's function is uncaught.
        std::thread([] { throw std::runtime_error("boom"); }).join();
    };
    // The pattern is matched against the child's error output; the closing ".+" demands at least
    // one character of call stack after the heading.
    EXPECT_DEATH(throwUncaught(), "exception\\.reason: boom \n, \\*\\*\\* callStackSymbols: \n.+");
}
