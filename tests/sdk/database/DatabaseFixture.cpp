/*
 * Gives each test a signed-in account with an open database, a second connection to check what was
 * stored, a log catcher and message builders. The temporary home is a member, so it exists before
 * the constructor opens the database and is removed only after the destructor has closed it.
 */
#include "sdk/database/DatabaseFixture.h"

#include <filesystem>

#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "Utility/utils/KQLogServer.h"
#include "platform/foundation/Home.h"

namespace dbtest {

DatabaseTest::DatabaseTest() {
    KQModelSetSignedInAccountSource([] { return std::string("alice"); });
    // A null result means no error.
    EXPECT_EQ(DXDBManager::openTessavoDatabaseWithAccount("alice"), nullptr);
}

DatabaseTest::~DatabaseTest() {
    DXDBManager::closeTessavoDatabase();
    KQModelSetSignedInAccountSource(nullptr);
}

std::unique_ptr<SQLite::Database> DatabaseTest::raw() {
    // Without the create flag, a missing file throws instead of becoming a new, empty database.
    return std::make_unique<SQLite::Database>(db().dbPath().value_or(""), SQLite::OPEN_READWRITE);
}

std::int64_t DatabaseTest::count(const std::string& sql) { return raw()->execAndGet(sql).getInt64(); }

std::string DatabaseTest::library() const { return platform::Home::libraryPath(); }

LogCapture::LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    sink_->set_pattern("%v");
    KQLogServer::addLogger(sink_, KQLogMaskGeneral);
}

// The sink writes into out_ by reference, so it is detached before the members are destroyed.
LogCapture::~LogCapture() { KQLogServer::removeLogger(sink_); }

std::shared_ptr<KQMessage> makeMessage(const std::string& id, const std::string& chatter, std::int64_t timestamp,
                                       const platform::Value& bodies, const std::string& from,
                                       const std::string& to) {
    auto m = KQMessage::initMessageWithID(id, from, to, KQMessage::createMessageBodysFromDicts(bodies));
    m->setConversationChatter(chatter);
    m->setTimestamp(timestamp);
    return m;
}

platform::Value textBody(const std::string& text) {
    // An array holding one body, since a message takes a list of bodies.
    return platform::Value::array({{{"messageBodyType", 1}, {"text", text}}});
}

platform::Value locationBody(const std::string& address) {
    return platform::Value::array(
        {{{"messageBodyType", 4}, {"address", address}, {"latitude", 22.5}, {"longitude", 114}}});
}

platform::Value imageBody() {
    return platform::Value::array({{{"messageBodyType", 2}, {"url", "http://x/y"}, {"filename", "p.jpg"}}});
}

std::vector<std::string> ids(const std::vector<std::shared_ptr<KQMessage>>& messages) {
    std::vector<std::string> out;
    // A missing id becomes "?", so the comparison fails visibly.
    for (const auto& m : messages) out.push_back(m->messageId().value_or("?"));
    return out;
}

}  // namespace dbtest
