// Remote debug commands sent by the service's admin account to a signed-in chat engine through
// the local messaging service: host-list refetch, key and server changes, debug logging on and
// off, log upload (the service receives the zip) and printing the user; the same stanzas from
// another member are ordinary command messages and change nothing.
#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQCommandMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "TessaVo.h"
#include "Utility/Category/NSData+KQEncryption.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/DXAdvancedDebugManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQLog.h"
#include "Utility/utils/KQLogServer.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "peers/messaging/MessagingService.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/ZipArchive.h"
#include "support/MessagingServiceConfig.h"
#include "support/ChatEventRecorder.h"
#include "support/PeerClient.h"
#include "support/ProcessNetwork.h"
#include "support/TempHome.h"
#include "support/XMPPDelegateRecorder.h"

using platform::Value;
namespace fs = std::filesystem;

namespace {

// Drives the engine's remote debug commands end to end: a test has the admin's plain stream send a
// chat stanza whose JSON body names an action, then watches what the engine does in its shared
// singletons, its enciphered configuration file, its logs and at the service. The fixture signs
// alice in through the real login path after it has named the admin's JID and written a known
// configuration file. Effects arrive on other threads, so the tests wait on the event recorder or
// poll with a time limit before they compare. One service runs for the whole suite, while the home
// folder, the login and the two peers are made anew for each test.
const char* kAppkey = "acme#chat";
// This account name carries no app key prefix, unlike alice's and mallory's; SetUp appends the
// service's domain and gives the result to the configuration as the debug admin's JID.
const char* kAdmin = "tessavo-admin";

// Polls on the calling thread for up to 30 seconds. The condition is tried before the clock is
// read, so one that already holds succeeds at once; the clock is read between tries, so a
// condition that blocks can overrun the limit.
bool eventually(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

// Command messages and the key and server events the engine reports, as "cmd:<action>",
// "appkeyChanged" and "serversChanged".
std::vector<std::string> reported(const kqtest::ChatEventRecorder& recorder) {
    std::vector<std::string> out;
    for (const auto& e : recorder.events()) {
        if (e.selector == KQChatManagerChatDelegate::kDidReceiveCmdMessage) {
            // Looks at the first body alone. A missing message, an empty body list or a first body
            // of another type leaves the pointer null, and the entry becomes a bare "cmd:" that
            // matches no expected action.
            auto body = e.message && !e.message->messageBodies().empty()
                            ? std::dynamic_pointer_cast<KQCommandMessageBody>(e.message->messageBodies().front())
                            : nullptr;
            out.push_back("cmd:" + (body ? body->action().value_or("") : std::string()));
        } else {
            // Relies on the recorder being set up for three selectors: with commands handled above
            // and the key change tested here, what is left is the server change. A fourth selector
            // in the fixture's recorder would be listed as "serversChanged" too.
            out.push_back(e.selector == KQChatManagerLoginDelegate::kDidAppkeyChanged ? "appkeyChanged" : "serversChanged");
        }
    }
    return out;
}

// The SDK configuration file as the engine finds it in Library, deciphered.
Value readConfigFile() {
    auto bytes = platform::readFileData(KQSDKConfigModel::workingCopyPath());
    auto plain = bytes ? KQAES256Decrypt(*bytes) : std::nullopt;
    auto dict = plain ? platform::PropertyList::fromData(*plain) : std::nullopt;
    // A file that is missing, cannot be deciphered or is not a property list ends up here as a
    // null Value, so the caller's comparison fails with a readable difference instead of
    // dereferencing an empty optional.
    return dict ? *dict : Value();
}

void writeConfigFile(const Value& dict) {
    auto cipher = KQAES256Encrypt(platform::PropertyList::toXML(dict));
    // The cipher is tested first, so it is dereferenced only when encryption gave a result.
    // ASSERT_TRUE also needs the enclosing function to return void.
    ASSERT_TRUE(cipher && platform::writeFileAtomically(KQSDKConfigModel::workingCopyPath(), *cipher));
}

std::string readText(const fs::path& path) {
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an
    // empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The service is static and shared, so its accounts and received logs pile up from test to test;
// the other members belong to one test. The engine, its configuration and its managers are
// process-wide singletons, which is why SetUp resets them and TearDown undoes the login and the
// admin setting.
class DebugCommandPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kqtest::processNetwork();
        service = new peers::MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
        // Member accounts are named by app key and user, here "acme#chat_alice", whereas the
        // engine's own login below takes plain "alice".
        ASSERT_TRUE(service->createAccount(std::string(kAppkey) + "_alice", "pw-alice"));
        ASSERT_TRUE(service->createAccount(std::string(kAppkey) + "_mallory", "pw-mallory"));
        ASSERT_TRUE(service->createAccount(kAdmin, "pw-admin"));
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }

    void SetUp() override {
        // Checked before anything else because the lines below dereference the service, which is
        // null or stopped if the suite's setup failed.
        ASSERT_TRUE(service && service->isRunning());
        ASSERT_TRUE(kqtest::setProcessNetwork(true));
        kqtest::useMessagingService(*config, *service);
        config->setDebugAdminJID(std::string(kAdmin) + "@" + service->domain());
        ASSERT_FALSE(TessaVo::sharedInstance()->registerSDKWithAppKey(kAppkey));
        // The change commands are judged by comparing this file with originalConfig() plus the
        // expected edits, so it has to hold exactly those values before a command arrives. The
        // home folder is new for each test, and the file is written again each time.
        writeConfigFile(originalConfig());
        chat = TessaVo::sharedInstance()->chatManager();
        // The manager outlives the test, so login info and host lists from an earlier one are
        // cleared before alice signs in.
        manager->setLoginInfo(Value::object());
        manager->cleanAllServersHosts();
        // Added before the login so that no event after sign-in is missed. Events come in on the
        // serial queue, not on the test's thread.
        chat->addDelegate(recorder, queue);
        std::shared_ptr<KQError> error;
        ASSERT_TRUE(chat->loginWithUsername("alice", "pw-alice", &error)) << (error ? error->description() : "");
        admin = kqtest::PeerClient::signIn(*service, kAdmin, "pw-admin", "console");
        mallory = kqtest::PeerClient::signIn(*service, std::string(kAppkey) + "_mallory", "pw-mallory", "phone");
        ASSERT_TRUE(admin && mallory);
    }

    void TearDown() override {
        chat->removeDelegate(recorder.get());
        // TearDown runs even when SetUp stopped at a failed assertion, in which case the peers may
        // still be null.
        if (admin) admin->stream->disconnect();
        if (mallory) mallory->stream->disconnect();
        // The key and server changes have already signed the client off, so a logoff is asked for
        // only if a login is still there.
        if (chat->loginState() != KQChatManager::kLoginStateIdle) chat->logoffWithUnbindDeviceToken(false, nullptr);
        // The next test uses the same XMPPManager, so the old connection must be gone first.
        // EXPECT rather than ASSERT lets the remaining cleanup run after a timeout.
        EXPECT_TRUE(eventually([] { return !XMPPManager::sharedInstance()->isConnected(); }));
        // Done while the temporary home still exists, since the fixture's members are destroyed
        // after TearDown returns.
        DXDBManager::closeTessavoDatabase();
        // The configuration object is shared by the process; without this the admin's JID would
        // stay set for whatever test runs next.
        config->setDebugAdminJID(std::nullopt);
        KQLogServer::sharedInstance()->stopStatisticLogger();
    }

    // Built on each call because the port and the domain come from the running service. Tests copy
    // it and alter the keys a command should touch, so an unexpected change to any other key shows
    // up as a difference.
    static Value originalConfig() {
        return Value{{"TESSAVO_APPKEY", kAppkey},
                     {"TESSAVO_IM_ADDRESS", "127.0.0.1"},
                     {"TESSAVO_API_ADDRESS", "127.0.0.1:" + std::to_string(service->httpPort())},
                     {"TESSAVO_ENABLE_IP_ACCESS", false},
                     {"TESSAVO_CHAT_DOMAIN", service->domain()}};
    }

    std::string alice() const { return std::string(kAppkey) + "_alice@" + service->domain(); }

    // A command message as the service's clients send it.
    static void sendCommand(kqtest::PeerClient& from, const std::string& to, const std::string& action,
                            const Value& ext = Value::object()) {
        // The payload's "from" is "x" whoever sends, so admin and mallory differ only in the
        // stream the stanza comes through, not in its JSON.
        Value payload{{"from", "x"}, {"to", "alice"}, {"bodies", Value::array({{{"type", "cmd"}, {"action", action}}})}};
        // Without parameters the "ext" key is left out altogether, not sent as an empty object.
        if (!ext.empty()) payload["ext"] = ext;
        auto m = XMPPMessage::messageWithType("chat");
        m->addAttributeWithName("to", to);
        // The counter is static and never reset, so ids run cmd-1, cmd-2 and on through the whole
        // suite and do not repeat although the same accounts are used in every test.
        m->addAttributeWithName("id", "cmd-" + std::to_string(++sent));
        m->addBody(platform::toJSONString(payload));
        from.stream->sendElement(m);
    }

    // A sink that sees the client's log lines from now on.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> captureLog() {
        // Holds the latest 256 lines and drops older ones, so a line has to be looked for before
        // that many more are logged.
        auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
        // The log server keeps the sink beyond this call; the test that asked for it hands it to
        // removeLogger at its end.
        KQLogServer::addLogger(sink, KQLogMaskGeneral);
        return sink;
    }
    static bool logged(spdlog::sinks::ringbuffer_sink_mt& sink, const std::string& text) {
        // Matches part of a line, because formatted lines can carry more than the message itself.
        for (const auto& line : sink.last_formatted())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    static peers::MessagingService* service;
    static inline int sent = 0;
    // Declared ahead of the other per-test members, so it is constructed before their initialisers
    // fetch the shared objects and destroyed after them.
    kqtest::ScopedTempHome home;
    std::shared_ptr<KQSDKConfigModel> config = KQSDKConfigModel::shareSDKConfig();
    std::shared_ptr<KQConfigManager> manager = KQConfigManager::shareManager();
    std::shared_ptr<KQChatManager> chat;
    // These three selectors are what reported() can tell apart; keep the two in step.
    std::shared_ptr<kqtest::ChatEventRecorder> recorder =
        std::make_shared<kqtest::ChatEventRecorder>(kqtest::ChatEventRecorder::Selectors{
            KQChatManagerChatDelegate::kDidReceiveCmdMessage, KQChatManagerLoginDelegate::kDidAppkeyChanged,
            KQChatManagerLoginDelegate::kDidServersChanged});
    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("debug-peer-events");
    std::shared_ptr<kqtest::PeerClient> admin, mallory;
};

peers::MessagingService* DebugCommandPeer::service = nullptr;

TEST_F(DebugCommandPeer, TheAdminChangesTheKeyInTheEncipheredFileAndSignsTheClientOff) {
    sendCommand(*admin, alice(), "kq_change_appkey", {{"appkey", "acme#other"}});
    ASSERT_TRUE(recorder->waitFor(KQChatManagerLoginDelegate::kDidAppkeyChanged));
    // The event alone is not taken as the end of the change: the key in memory is polled for as
    // well, and the state and file checks follow once it has switched.
    ASSERT_TRUE(eventually([&] { return manager->appkey() == "acme#other"; }));
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
    // Starting from the full original dictionary makes the comparison cover the untouched keys as
    // well as the new one.
    Value expected = originalConfig();
    expected["TESSAVO_APPKEY"] = "acme#other";
    EXPECT_EQ(readConfigFile(), expected) << "only the key changed";
    EXPECT_FALSE(fs::exists(platform::Home::tmpPath() + "/changeAppkey.plist")) << "no clear copy on disk";
    EXPECT_EQ(reported(*recorder), std::vector<std::string>{"appkeyChanged"}) << "never reported as a command";
}

TEST_F(DebugCommandPeer, TheAdminChangesTheServers) {
    struct Case {
        const char* name;
        Value ext;
        bool enableIPAccess;
    };
    const std::string rest = "127.0.0.1:" + std::to_string(service->httpPort());
    const Case cases[] = {
        {"new addresses, host lists off", {{"im_server", "localhost"}, {"rest_server", "localhost:1"}}, false},
        {"host lists on, addresses kept", {{"enable_dns", true}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves the client signed off with altered addresses, so the second
        // restores configuration and file and signs in again. In the first case SetUp's login
        // still stands and this is skipped.
        if (chat->loginState() == KQChatManager::kLoginStateIdle) {
            kqtest::useMessagingService(*config, *service);
            writeConfigFile(originalConfig());
            std::shared_ptr<KQError> error;
            ASSERT_TRUE(chat->loginWithUsername("alice", "pw-alice", &error));
        }
        // Without this the wait below would return at once on the previous case's event.
        recorder->clear();
        sendCommand(*admin, alice(), "kq_change_servers", c.ext);
        ASSERT_TRUE(recorder->waitFor(KQChatManagerLoginDelegate::kDidServersChanged));
        // The event is sent from inside the change, before the addresses in memory switch: the
        // change is over once the debug queue is through with it.
        DXAdvancedDebugManager::shareManager()->debugQueue()->sync([] {});
        EXPECT_EQ(config->enableIPAccess(), c.enableIPAccess);
        Value expected = originalConfig();
        expected["TESSAVO_IM_ADDRESS"] = c.ext.value("im_server", "127.0.0.1");
        expected["TESSAVO_API_ADDRESS"] = c.ext.value("rest_server", rest);
        expected["TESSAVO_ENABLE_IP_ACCESS"] = c.enableIPAccess;
        EXPECT_EQ(readConfigFile(), expected);
        // The file and the configuration in memory are updated separately, so both are checked.
        EXPECT_EQ(config->imAddress(), expected["TESSAVO_IM_ADDRESS"].get<std::string>());
        EXPECT_EQ(config->apiAddress(), expected["TESSAVO_API_ADDRESS"].get<std::string>());
        EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
        EXPECT_FALSE(fs::exists(platform::Home::tmpPath() + "/changeServers.plist"));
    }
}

TEST_F(DebugCommandPeer, TheAdminsLogUploadReachesTheServiceAsAZipOfTheLogFiles) {
    KQLogServer::sharedInstance()->startLogger();
    KQLogServer::sharedInstance()->startStatisticLogger();
    KQLog("marker line for the upload");
    // The service keeps records from earlier tests in the suite, so the upload is recognised by
    // the count growing, and the newest record is the last.
    const auto before = service->receivedDeviceLogs().size();
    sendCommand(*admin, alice(), "kq_upload_log");
    ASSERT_TRUE(eventually([&] { return service->receivedDeviceLogs().size() > before; }));
    const Value record = service->receivedDeviceLogs().back();
    EXPECT_EQ(record["model"], "ios");
    EXPECT_EQ(record["login_username"], "alice");
    EXPECT_EQ(record["appkey"], kAppkey);
    EXPECT_EQ(record["sdk_version"], TessaVo::sharedInstance()->sdkVersion());
    // The whole string must match, as in "2024-05-15 06:30:00 +0000", with a zero offset from UTC.
    // A missing key gives an empty string, which does not match.
    EXPECT_TRUE(std::regex_match(record.value("uploadDate", ""),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000)")));

    const fs::path zip = service->uploadedLogFile(record.value("logfile_uuid", ""));
    ASSERT_FALSE(zip.empty()) << "the file the record names arrived";
    const fs::path unpacked = fs::path(home.path()) / "unpacked";
    ASSERT_TRUE(platform::zip::unpackArchive(zip.string(), unpacked.string()));
    std::vector<std::string> names, expected;
    std::string all;
    // Not recursive on purpose: a folder inside the zip would appear as a name of its own and
    // break the comparison with the log files, which are gathered below from all subfolders by
    // bare file name.
    for (const auto& e : fs::directory_iterator(unpacked)) {
        names.push_back(e.path().filename().string());
        all += readText(e.path());
    }
    for (const auto& f : fs::recursive_directory_iterator(platform::Home::libraryPath() + "/TessaVoLog"))
        if (f.is_regular_file()) expected.push_back(f.path().filename().string());
    // Directory iteration has no set order, so both lists are sorted before they are compared.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << "the general and statistics files, flat";
    // Two empty lists would be equal as well; this demands that both kinds of log file really were
    // there.
    EXPECT_GE(names.size(), 2u);
    EXPECT_NE(all.find("marker line for the upload"), std::string::npos);
    // Polled because the service can hold the record before the client has got round to deleting
    // its zip.
    EXPECT_TRUE(eventually([&] {
        for (const auto& e : fs::directory_iterator(platform::Home::tmpPath()))
            if (e.path().extension() == ".zip") return false;
        return true;
    })) << "the zip is removed after the upload";
}

TEST_F(DebugCommandPeer, TheAdminSwitchesDebugLoggingAndPrintsTheUser) {
    auto logs = KQLogServer::sharedInstance();
    // Both loggers are stopped first so that the wait after kq_start_debug can be met only by the
    // command's own effect.
    logs->stopLogger();
    logs->stopStatisticLogger();
    sendCommand(*admin, alice(), "kq_start_debug");
    ASSERT_TRUE(eventually([&] { return logs->fileLogger() && logs->statisticLogger(); }));
    sendCommand(*admin, alice(), "kq_stop_debug");
    // Sent only after the start was seen; otherwise this condition could already hold before
    // either command was handled.
    ASSERT_TRUE(eventually([&] { return !logs->fileLogger() && !logs->statisticLogger(); }));

    // The capture has a sink of its own, so the printed line is seen even though the file logger
    // has just been switched off.
    auto sink = captureLog();
    sendCommand(*admin, alice(), "kq_print_user");
    EXPECT_TRUE(eventually([&] { return logged(*sink, "print user::alice appkey:acme#chat"); }));
    KQLogServer::removeLogger(sink);
}

TEST_F(DebugCommandPeer, TheAdminMakesTheClientRefetchItsHostsAndReconnect) {
    // Registered after SetUp's login, so the didReconnect awaited below belongs to the command and
    // not to the first sign-in.
    auto session = std::make_shared<kqtest::XMPPDelegateRecorder>();
    XMPPManager::sharedInstance()->addDelegate(session, session->queue);
    // The configuration starts with host lists off; they are turned on in memory before the
    // command so that a refetch has something to do.
    config->setEnableIPAccess(true);
    sendCommand(*admin, alice(), "kq_retrieve_dns");
    EXPECT_TRUE(eventually([] { return fs::exists(KQConfigManager::sdkDnsPath()); })) << "the host list was fetched";
    EXPECT_TRUE(session->waitFor("didReconnect"));
    EXPECT_TRUE(eventually([] { return XMPPManager::sharedInstance()->isConnected(); }));
    EXPECT_TRUE(reported(*recorder).empty());
}

TEST_F(DebugCommandPeer, TheSameCommandsFromAnotherMemberAreOrdinaryCommandMessages) {
    // With the logger running and a line written, an obeyed kq_stop_debug or kq_upload_log would
    // leave a visible trace.
    KQLogServer::sharedInstance()->startLogger();
    KQLog("a line to upload");
    // The enciphered bytes are kept as they are, so the later comparison notices even a rewrite
    // that altered the file without changing its meaning.
    const auto fileBefore = platform::readFileData(KQSDKConfigModel::workingCopyPath());
    const auto uploadsBefore = service->receivedDeviceLogs().size();
    auto sink = captureLog();
    const std::vector<std::pair<std::string, Value>> commands = {
        {"kq_retrieve_dns", Value::object()},
        {"kq_upload_dns", Value::object()},
        {"kq_change_appkey", {{"appkey", "acme#other"}}},
        {"kq_change_servers", {{"im_server", "localhost"}, {"rest_server", "localhost:1"}}},
        {"kq_start_debug", Value::object()},
        {"kq_stop_debug", Value::object()},
        {"kq_upload_log", Value::object()},
        {"kq_print_user", Value::object()},
    };
    // All eight go out on one stream, and the expected list follows the same order, so the
    // comparison below checks order as well as content.
    for (const auto& [action, ext] : commands) sendCommand(*mallory, alice(), action, ext);
    std::vector<std::string> expected;
    for (const auto& command : commands) expected.push_back("cmd:" + command.first);
    // Waits for at least eight events; the equality check then rejects extra ones, such as a key
    // or server change.
    ASSERT_TRUE(recorder->waitUntil([&](const auto& all) { return all.size() >= expected.size(); }));
    EXPECT_EQ(reported(*recorder), expected) << "each reported to the app as a command message";

    // The admin's own print comes after them on the same queue: by then they had their turn.
    sendCommand(*admin, alice(), "kq_print_user");
    ASSERT_TRUE(eventually([&] { return logged(*sink, "print user::"); }));
    const auto lines = sink->last_formatted();
    // Mallory's kq_print_user went out earlier, so had it been obeyed there would be two such
    // lines by now.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("print user::") != std::string::npos; }),
              1)
        << "only the admin's";
    EXPECT_EQ(manager->appkey(), kAppkey);
    EXPECT_EQ(platform::readFileData(KQSDKConfigModel::workingCopyPath()), fileBefore);
    EXPECT_EQ(config->apiAddress(), "127.0.0.1:" + std::to_string(service->httpPort()));
    EXPECT_NE(chat->loginState(), KQChatManager::kLoginStateIdle) << "still signed in";
    EXPECT_TRUE(XMPPManager::sharedInstance()->isConnected());
    EXPECT_TRUE(KQLogServer::sharedInstance()->fileLogger()) << "logging not stopped";
    EXPECT_EQ(service->receivedDeviceLogs().size(), uploadsBefore);
    EXPECT_FALSE(fs::exists(KQConfigManager::sdkDnsPath()));
    KQLogServer::removeLogger(sink);
}

}  // namespace
