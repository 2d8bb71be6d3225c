#pragma once
// A fresh home with the account "alice" signed in and its database open; helpers to make
// messages and to look at the file directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include <SQLiteCpp/Database.h>

#include "ChatService/KQChatManager/types/KQMessage.h"
#include "Utility/database/DXDBManager.h"
#include "support/TempHome.h"

namespace dbtest {

class DatabaseTest : public ::testing::Test {
protected:
    DatabaseTest();
    ~DatabaseTest() override;

    DXDBManager& db() { return *DXDBManager::sharedInstance(); }
    // The open file, read through its own connection.
    std::unique_ptr<SQLite::Database> raw();
    std::int64_t count(const std::string& sql);
    std::string library() const;

private:
    kqtest::ScopedTempHome home_;
};

// The client's error log lines while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// A message of `chatter` from `from` to `to` at `timestamp`, with the given stored bodies.
std::shared_ptr<KQMessage> makeMessage(const std::string& id, const std::string& chatter, std::int64_t timestamp,
                                       const platform::Value& bodies = platform::Value::array(),
                                       const std::string& from = "bob", const std::string& to = "alice");
platform::Value textBody(const std::string& text);
platform::Value locationBody(const std::string& address);
platform::Value imageBody();
std::vector<std::string> ids(const std::vector<std::shared_ptr<KQMessage>>& messages);

}  // namespace dbtest
