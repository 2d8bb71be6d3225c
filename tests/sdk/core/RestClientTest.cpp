/*
 * Checks the REST client and the token handling it shares with the manager, using scripted HTTP
 * servers on the local machine. A call builds its URL from the configured address and the appkey,
 * sends the request and repeats it after a server error. After a 401 it asks the manager for a new
 * token and tries once more. The tests script a list of replies for a path, make the call, and
 * then look at the number of requests, the last request received and the error slot. Uploads and
 * downloads follow the same token rule and also report progress.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "CoreFixture.h"
#include "FakeService.h"
#include "Utility/IMCommon/XDHttpManager.h"

using kqtest::Reply;
using platform::Value;

namespace {

// Counts the writes of login info and keeps the last one, so a test can see whether a token grant
// was stored. The roster methods are there because the interface needs them.
class StoreSpy : public IKQLoginInfoStore {
public:
    void updateLoginInfo(const Value& info) override {
        ++writes;
        last = info;
    }
    std::string loadRosterVersionForLoginAccount(const std::string&) override { return {}; }
    void updateRosterVersion(const std::string&, const std::string&) override {}
    int writes = 0;
    Value last;
};

class Rest : public kqtest::CoreTest {
protected:
    void SetUp() override {
        kqtest::CoreTest::SetUp();
        config->setApiAddress(rest.hostPort());
        manager->setLoginInfo(Value{{"username", "alice"}, {"password", "secret"}});
        // Attached after the login info is set, so the write count starts with what the test
        // itself does.
        manager->setLoginInfoStore(store);
    }
    std::shared_ptr<XDHttpManager> http = XDHttpManager::shareManager();
    std::shared_ptr<StoreSpy> store = std::make_shared<StoreSpy>();
    kqtest::ScriptedServer rest;
    // Path of the token grant below the appkey acme#chat.
    static constexpr const char* kToken = "/acme/chat/token";
};

TEST_F(Rest, RetriesOnlyServerErrorsUpToTheClampedCount) {
    struct Case {
        const char* name;
        std::deque<Reply> replies;
        int retryCount;
        int attempts;
        std::int64_t code;  // 0: success
    };
    // The retry count is the total number of requests and is held between 1 and 3: 9 becomes 3 and
    // 0 becomes 1. A 503 is repeated unless its body reports a refused connection, and 4xx replies
    // are final. A single scripted reply answers all the attempts of its row.
    const Case cases[] = {
        {"503 thrice", {{503, "{}"}}, 3, 3, KQErrorFailure},
        {"count above 3", {{503, "{}"}}, 9, 3, KQErrorFailure},
        {"count 0", {{503, "{}"}}, 0, 1, KQErrorFailure},
        {"404 once", {{404, "{\"error\":\"missing thing\"}"}}, 3, 1, KQErrorFailure},
        {"invalid_grant", {{400, "{\"error\":\"invalid_grant\"}"}}, 3, 1, KQErrorAuthenticationFailure},
        {"refused", {{503, "{\"error\":\"connection refused\"}"}}, 3, 1, KQErrorRequestRefused},
        {"503 then 200", {{503, "{}"}, {200, "{\"ok\":1}"}}, 3, 2, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A path of its own for each row, so that its request count starts at zero.
        std::string api = "things" + std::to_string(++n);
        rest.script("/acme/chat/" + api, c.replies);
        std::shared_ptr<KQError> e;
        auto result = http->httpWithApiAfterAppkey(api, 3, Value::object(), Value{{"a", 1}}, -1, c.retryCount, &e);
        EXPECT_EQ(rest.count("/acme/chat/" + api), c.attempts);
        if (c.code == 0) {
            EXPECT_FALSE(e);
            EXPECT_EQ(result, std::optional<Value>(Value{{"ok", 1}}));
        } else {
            ASSERT_TRUE(e);
            EXPECT_EQ(e->errorCode(), c.code);
            EXPECT_TRUE(result);  // the error reply is handed back
        }
    }
    std::shared_ptr<KQError> e;
    rest.script("/acme/chat/named", {{404, "{\"error\":\"missing thing\"}"}});
    http->httpWithApiAfterAppkey("named", 0, Value::object(), Value::object(), -1, 1, &e);
    // The description is taken from the error field of the reply.
    EXPECT_EQ(e->description(), "missing thing");
}

// Unlike a 503, silence is not tried again here: one connection is made although the retry count
// is 3. The resolver fetch behaves differently and tries a silent server three times.
TEST_F(Rest, NoReplyIsNotRetriedByTheLoop) {
    kqtest::SilentPort silent;
    config->setApiAddress(silent.hostPort());
    std::shared_ptr<KQError> e;
    http->httpWithApiAfterServerAddress("x", 0, Value::object(), Value::object(), -1, 3, &e);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->errorCode(), KQErrorFailure);
    EXPECT_EQ(silent.accepted(), 1);
}

TEST_F(Rest, UnauthorizedRefreshesTheTokenOnce) {
    rest.script(kToken, {{200, "{\"access_token\":\"T1\",\"expires_in\":3600}"}});
    // The first request is turned away and the repeat with the new token succeeds.
    rest.script("/acme/chat/users/alice", {{401, "{}"}, {200, "{\"name\":\"alice\"}"}});
    std::shared_ptr<KQError> e;
    // With a retry count of 1 there are still two requests, because the repeat after a token
    // refresh is not counted as a retry.
    auto result = http->httpWithApiAfterAppkey("users/alice", 0, Value::object(), Value::object(), -1, 1, &e);
    EXPECT_FALSE(e);
    EXPECT_EQ(result, std::optional<Value>(Value{{"name", "alice"}}));
    EXPECT_EQ(rest.count(kToken), 1);
    EXPECT_EQ(rest.last("/acme/chat/users/alice").get_header_value("Authorization"), "Bearer T1");
    auto grant = platform::parseJSON(rest.last(kToken).body);
    EXPECT_EQ(*grant, (Value{{"grant_type", "password"}, {"username", "alice"}, {"password", "secret"}}));
    // The grant identifies the user by name and password in its body and carries no bearer header.
    EXPECT_FALSE(rest.last(kToken).has_header("Authorization"));
    EXPECT_EQ(manager->restToken(), "Bearer T1");
    // One successful grant writes the login info to the store once.
    EXPECT_EQ(store->writes, 1);
    EXPECT_EQ(store->last["token"], "T1");

    rest.script("/acme/chat/always401", {{401, "{}"}});
    http->httpWithApiAfterAppkey("always401", 0, Value::object(), Value::object(), -1, 3, &e);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->errorCode(), 401);
    // A second 401 is final: one refresh and one repeat, even with a retry count of 3. The error
    // code is then the HTTP status itself.
    EXPECT_EQ(rest.count("/acme/chat/always401"), 2);
    // One grant from the first part of the test and one from this part.
    EXPECT_EQ(rest.count(kToken), 2);
}

TEST_F(Rest, TokenGrantMapsItsFailures) {
    struct Case {
        const char* name;
        std::deque<Reply> replies;
        int attempts;
        std::int64_t code;
    };
    // Here the grant has error codes of its own: a rejected password, a missing service and an
    // unreachable server can be told apart. A 500 is tried three times, while a 2xx reply that is
    // not JSON counts as unreachable after one request.
    const Case cases[] = {
        {"400", {{400, "{\"error\":\"invalid_grant\"}"}}, 1, KQErrorAuthenticationFailure},
        {"404", {{404, "{\"error\":\"service_resource_not_found\"}"}}, 1, KQErrorNotFound},
        {"500 thrice", {{500, "{}"}}, 3, KQErrorServerNotReachable},
        // A 401 to the grant itself starts no other grant.
        {"401", {{401, "{}"}}, 1, KQErrorServerNotReachable},
        {"2xx not JSON", {{200, "token", "text/plain"}}, 1, KQErrorServerNotReachable},
    };
    // A known token, so that each row can show that a failed grant leaves it alone.
    manager->setLoginInfoValue("token", "OLD");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kqtest::ScriptedServer server;
        config->setApiAddress(server.hostPort());
        server.script(kToken, c.replies);
        std::shared_ptr<KQError> e;
        EXPECT_FALSE(manager->fetchTokenFromServerWithError(&e));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->errorCode(), c.code);
        EXPECT_EQ(server.count(kToken), c.attempts);
        EXPECT_EQ(manager->loginToken(), "OLD");
    }
    kqtest::SilentPort silent;
    config->setApiAddress(silent.hostPort());
    std::shared_ptr<KQError> e;
    EXPECT_FALSE(manager->fetchTokenFromServerWithError(&e));
    // Silence gives the time-out code, where the ordinary request calls give KQErrorFailure.
    EXPECT_EQ(e->errorCode(), KQErrorServerTimeout);
    // None of the failed grants has written to the store.
    EXPECT_EQ(store->writes, 0);
    // A reply without a token succeeds and keeps the stored one.
    config->setApiAddress(rest.hostPort());
    rest.script(kToken, {{200, "{\"expires_in\":1}"}});
    EXPECT_TRUE(manager->fetchTokenFromServerWithError(&e));
    EXPECT_FALSE(e);
    EXPECT_EQ(manager->loginToken(), "OLD");
}

TEST_F(Rest, LoginInfoAccessors) {
    EXPECT_EQ(manager->urlAppkey(), "acme/chat");
    manager->setAppkey("other#app");
    EXPECT_EQ(manager->urlAppkey(), "other/app");
    EXPECT_EQ(manager->loginAccount(), "alice");
    // Without a token the result is empty, not the word Bearer on its own.
    EXPECT_EQ(manager->restToken(), "");
    manager->setLoginInfoValue("token", "abc");
    EXPECT_EQ(manager->restToken(), "Bearer abc");
    // Setting the login info replaces all of it, so the account and the token are both gone
    // afterwards.
    manager->setLoginInfo(Value::object());
    EXPECT_EQ(manager->loginAccount(), "");
    EXPECT_EQ(manager->loginToken(), "");
}

TEST_F(Rest, RequestShapes) {
    rest.script("/acme/chat/shape", {{200, "{}"}});
    struct Case {
        std::int64_t method;
        std::string expected;
    };
    // Methods 0 to 3 are GET, PUT, DELETE and POST, and the unknown 7 is sent as GET.
    for (const Case& c : {Case{0, "GET"}, Case{7, "GET"}, Case{1, "PUT"}, Case{2, "DELETE"}, Case{3, "POST"}}) {
        std::shared_ptr<KQError> e;
        http->httpWithApiAfterAppkey("shape", c.method, Value::object(), Value{{"a", 1}}, -1, 1, &e);
        auto req = rest.last("/acme/chat/shape");
        EXPECT_EQ(req.method, c.expected);
        // The parameters are sent as a JSON body except with GET, whose body stays empty.
        EXPECT_EQ(req.body, c.expected == "GET" ? "" : "{\"a\":1}") << c.method;
        EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
        EXPECT_EQ(req.get_header_value("User-Agent"), "Tessavo-SDK(iOS) 2.2.6");
    }
    std::shared_ptr<KQError> e;
    // This content type switches the body from JSON to form encoding.
    http->httpWithApiAfterAppkey("shape", 3, Value{{"Content-Type", "application/x-www-form-urlencoded"}},
                                 Value{{"a", "1 & 2"}, {"b=", "ü"}}, -1, 1, &e);
    // Names are encoded as well as values: the equals sign in the second name becomes %3D. A space
    // becomes %20 rather than a plus, and the umlaut is written as its two UTF-8 bytes.
    EXPECT_EQ(rest.last("/acme/chat/shape").body, "a=1%20%26%202&b%3D=%C3%BC");
}

TEST_F(Rest, BearerTokenGoesToTheRestHostOnly) {
    kqtest::ScriptedServer foreign;
    // Every request to this server is answered with 401, which makes the client refresh its token.
    foreign.script("/f", {{401, "{}"}});
    rest.script("/acme/chat/mine", {{200, "{}"}});
    rest.script(kToken, {{200, "{\"access_token\":\"T2\"}"}});
    manager->setLoginInfoValue("token", "T1");
    std::shared_ptr<KQError> e;
    // Built while the token is still T1 and passed to both calls below.
    Value auth{{"Authorization", manager->restToken()}};
    http->httpWithFullPath("http://" + foreign.hostPort() + "/f", 0, auth, Value::object(), -1, 1, &e);
    EXPECT_EQ(foreign.count("/f"), 2);  // refreshed and tried again, still without the token
    // The caller gave the header explicitly, and it is still left out because the server is not
    // the configured REST host.
    EXPECT_FALSE(foreign.last("/f").has_header("Authorization"));
    http->httpWithFullPath("http://" + rest.hostPort() + "/acme/chat/mine", 0, auth, Value::object(), -1, 1, &e);
    // The caller's header is sent as given, so the request carries T1 although the manager has
    // held T2 since the refresh above.
    EXPECT_EQ(rest.last("/acme/chat/mine").get_header_value("Authorization"), "Bearer T1");
    EXPECT_EQ(manager->restToken(), "Bearer T2");
}

TEST_F(Rest, SynchronousFormCarriesStatusCodes) {
    rest.script("/acme/chat/sync", {{503, "{}"}, {200, "{\"v\":1}"}});
    std::shared_ptr<KQError> e;
    std::shared_ptr<XDHttpManager::Request> seen;
    // Goes through the same retries as the other form: the 503 is repeated and the 200 gives the
    // result. The callback receives the request object.
    auto result = http->synchronousWithApiAfterAppkey("sync", 3, Value::object(), Value::object(), 40, 3, &e,
                                                      [&](const auto& r) { seen = r; });
    EXPECT_FALSE(e);
    EXPECT_EQ(result, std::optional<Value>(Value{{"v", 1}}));
    EXPECT_TRUE(seen);
    rest.script("/acme/chat/sync2", {{200, "plain", "text/plain"}});
    http->synchronousWithApiAfterAppkey("sync2", 0, Value::object(), Value::object(), 40, 0, &e, nullptr);
    ASSERT_TRUE(e);
    // A reply that is not JSON is an error here even with a good status, and the status becomes
    // the error code.
    EXPECT_EQ(e->errorCode(), 200);
    http->synchronousWithApiAfterAppkey("", 0, Value::object(), Value::object(), 40, 0, &e, nullptr);
    // An empty path is reported as an illegal URI.
    EXPECT_EQ(e->errorCode(), KQErrorIllegalURI);
}

TEST_F(Rest, UploadAndDownloadRefreshTheTokenOnce) {
    std::string file = home.path() + "/part.zip";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is uploaded.
    std::ofstream(file, std::ios::binary) << "zipped";
    manager->setLoginInfoValue("token", "T0");
    rest.script(kToken, {{200, "{\"access_token\":\"T5\"}"}});
    rest.script("/acme/chat/chatfiles", {{401, "{}"}, {200, "{\"entities\":[{\"uuid\":\"u\"}]}"}});
    std::shared_ptr<KQError> e;
    auto up = http->uploadWithApiAfterServerAddress("acme/chat/chatfiles", file, Value{{"Authorization", "Bearer T0"}},
                                                    Value::object(), -1, nullptr, nullptr, &e);
    EXPECT_FALSE(e);
    EXPECT_EQ((*up)["entities"][0]["uuid"], "u");
    EXPECT_EQ(rest.count("/acme/chat/chatfiles"), 2);
    // The repeat carries the new token in place of the T0 the caller had put in the header.
    EXPECT_EQ(rest.last("/acme/chat/chatfiles").get_header_value("Authorization"), "Bearer T5");

    rest.script(kToken, {{200, "{\"access_token\":\"T6\"}"}});
    rest.script("/acme/chat/chatfiles/u", {{401, "{}"}, {200, "zipped", "application/octet-stream"}});
    const std::string address = "http://" + rest.hostPort() + "/acme/chat/chatfiles/u";
    // No headers are passed, yet the repeated request carries a bearer token: a download adds the
    // manager's token by itself.
    http->downloadWithFullPath(address, home.path() + "/back.zip", Value::object(), Value::object(), -1, nullptr,
                               nullptr, &e);
    EXPECT_FALSE(e);
    EXPECT_EQ(rest.count("/acme/chat/chatfiles/u"), 2);
    EXPECT_EQ(rest.last("/acme/chat/chatfiles/u").get_header_value("Authorization"), "Bearer T6");
    // One refresh for the upload and one for the download.
    EXPECT_EQ(rest.count(kToken), 2);

    // A refused grant ends the transfer with the grant's error.
    rest.script(kToken, {{400, "{\"error\":\"invalid_grant\"}"}});
    rest.script("/acme/chat/chatfiles/u", {{401, "{}"}});
    http->downloadWithFullPath(address, home.path() + "/again.zip", Value::object(), Value::object(), -1, nullptr,
                               nullptr, &e);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->errorCode(), KQErrorAuthenticationFailure);
    // Scripting a path again does not reset its count. Two requests came from the download above
    // and one from this one, so nothing was repeated after the refused grant.
    EXPECT_EQ(rest.count("/acme/chat/chatfiles/u"), 3);
}

TEST_F(Rest, UploadAndDownloadWithProgress) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    auto record = [&](std::uint64_t a, std::uint64_t t) { progress.emplace_back(a, t); };
    std::shared_ptr<KQError> e;
    http->uploadWithApiAfterServerAddress("acme/chat/chatfiles", home.path() + "/missing.zip", Value::object(),
                                          Value::object(), -1, record, nullptr, &e);
    EXPECT_EQ(e->errorCode(), KQErrorAttachmentNotFound);
    // A missing file still produces one progress report, with zero of zero bytes, before the error
    // is given.
    EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));

    std::string file = home.path() + "/backup.zip";
    std::string content(200000, 'z');
    std::ofstream(file, std::ios::binary) << content;
    rest.script("/acme/chat/chatfiles", {{200, "{\"uri\":\"u\",\"entities\":[{\"uuid\":\"id1\"}]}"}});
    progress.clear();
    auto result = http->uploadWithApiAfterServerAddress("acme/chat/chatfiles", file, Value::object(),
                                                        Value::object(), -1, record, nullptr, &e);
    EXPECT_FALSE(e);
    EXPECT_EQ((*result)["entities"][0]["uuid"], "id1");
    auto up = rest.last("/acme/chat/chatfiles");
    EXPECT_EQ(up.get_file_value("file").content, content);
    // The caller passed no headers, so the upload adds this one itself.
    EXPECT_EQ(up.get_header_value("restrict-access"), "true");
    ASSERT_FALSE(progress.empty());
    // The test asks only that the last report is complete. The total is not compared with the file
    // size, as a multipart body is larger than the file inside it.
    EXPECT_EQ(progress.back().first, progress.back().second);

    rest.script("/acme/chat/chatfiles/id1", {{200, content, "application/octet-stream"}});
    progress.clear();
    std::string saved = home.path() + "/saved.zip";
    manager->setLoginInfoValue("token", "T9");
    http->downloadWithFullPath("http://" + rest.hostPort() + "/acme/chat/chatfiles/id1", saved, Value::object(),
                               Value::object(), -1, record, nullptr, &e);
    EXPECT_FALSE(e);
    std::ifstream in(saved, std::ios::binary);
    // Compared inside EXPECT_TRUE, so a failure does not print 200000 characters twice.
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == content);
    EXPECT_EQ(rest.last("/acme/chat/chatfiles/id1").get_header_value("Authorization"), "Bearer T9");
    ASSERT_FALSE(progress.empty());
    // A download has no envelope around the content, so the total is exactly the file's size.
    EXPECT_EQ(progress.back(), std::make_pair(std::uint64_t(content.size()), std::uint64_t(content.size())));

    rest.script("/acme/chat/chatfiles/gone", {{404, "{\"error\":\"gone\"}"}});
    auto reply = http->downloadWithFullPath("http://" + rest.hostPort() + "/acme/chat/chatfiles/gone",
                                            home.path() + "/gone.zip", Value::object(), Value::object(), -1,
                                            nullptr, nullptr, &e);
    EXPECT_EQ(e->description(), "gone");
    // The error reply is handed back as parsed JSON, and the check below makes sure it was not
    // left on disk as the downloaded file.
    EXPECT_EQ(reply, std::optional<Value>(Value{{"error", "gone"}}));
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/gone.zip"));
    http->downloadWithFullPath("", saved, Value::object(), Value::object(), -1, nullptr, nullptr, &e);
    // An empty address counts as a missing attachment, not as an illegal URI.
    EXPECT_EQ(e->errorCode(), KQErrorAttachmentNotFound);
}

}  // namespace
