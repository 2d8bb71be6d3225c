// The app server peer on its own: start and stop, its control endpoints, and its check of a
// signed form built here by hand.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "peers/appserver/AppServer.h"
#include "peers/appserver/RequestSignature.h"
#include "peers/messaging/LoopbackSocket.h"
#include "support/AppSettingsFile.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Value;

// Each test gets a settings file of its own in a folder named after the process id, so test
// processes running side by side do not touch each other's. Tests in one process reuse the path,
// which is why the folder is removed after each of them.
class AppServerPeer : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("appserver-peer-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        settings_ = (folder_ / "settings.plist").string();
        // A fatal failure here makes gtest skip the test body, so no server is started on a
        // missing settings file.
        ASSERT_TRUE(kqtest::writeAppSettings(settings_, kqtest::testAppSettings()));
    }
    // Runs after the test body has returned, so a server declared there is already destroyed when
    // its settings file goes.
    void TearDown() override { fs::remove_all(folder_); }

    peers::AppServerOptions options() const {
        peers::AppServerOptions o;
        o.settingsFile = settings_;
        return o;
    }

    // POSTs a login form signed at `second` with the test settings.
    static std::optional<peers::HttpAnswer> signedLogin(peers::AppServer& server, long long second, int cut) {
        // Only the cut varies: a caller can sign with one the server does not use while the
        // permutation stays the right one.
        const peers::appserver::SigningSettings signing{kqtest::kTestSigningPermutation, cut};
        const std::string factor = peers::appserver::factorForSecond(second, signing);
        // The values go in by field name order (client, password, storeid, username) and must
        // equal those in the body below. The factor is passed on its own and travels as the
        // encrypt field.
        const std::string sign = peers::appserver::signatureOver({"ios", "pw123456", "8", "13700137000"}, factor, signing);
        const std::string body = "client=ios&encrypt=" + factor + "&password=pw123456&sign=" + sign +
                                 "&storeid=8&username=13700137000";
        return peers::loopbackHttp(server.port(), "POST", "/mobile/index.php?act=login&op=index",
                                   {"Content-Type: application/x-www-form-urlencoded"}, body, 10000ms);
    }

    fs::path folder_;
    std::string settings_;
};

TEST_F(AppServerPeer, StartsStopsAndKeepsItsControlToItsLauncher) {
    peers::AppServer server(options());
    ASSERT_TRUE(server.start()) << server.lastError();
    EXPECT_TRUE(server.isRunning());
    EXPECT_EQ(server.serverRoot(), "http://127.0.0.1:" + std::to_string(server.port()) + "/");
    // The wrong token must be what decides: the member in the last path was never created, yet the
    // answer expected is 403 there too.
    for (const char* path : {"/peer/requests", "/peer/ping", "/peer/members/13700137000"}) {
        const auto answer = peers::loopbackHttp(server.port(), "GET", path, {"Authorization: Bearer wrong"}, "", 5000ms);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 403) << path;
    }
    server.stop();
    EXPECT_FALSE(server.isRunning());
    // After the stop there must be no answer at all, which is an empty optional, not an answer
    // with an error status.
    EXPECT_FALSE(peers::loopbackHttp(server.port(), "GET", "/peer/ping", {}, "", 2000ms));
}

TEST_F(AppServerPeer, RefusesToStartWithoutSigningSettings) {
    // Replaces the file SetUp wrote with one that holds the cut and nothing else, so the
    // permutation is missing.
    ASSERT_TRUE(kqtest::writeAppSettings(settings_, Value{{"signingCut", 5}}));
    peers::AppServer server(options());
    EXPECT_FALSE(server.start());
    // A bare false could have other causes; the text ties the failure to the server process ending
    // during start.
    EXPECT_NE(server.lastError().find("exited at start"), std::string::npos) << server.lastError();
}

TEST_F(AppServerPeer, ChecksTheSignatureWindowAndCut) {
    peers::AppServer server(options());
    ASSERT_TRUE(server.start()) << server.lastError();
    ASSERT_TRUE(server.createMember("13700137000", "pw123456", "8"));
    // Read once, so all cases count from the same second. The offsets of 200 and 400 stay well
    // away from the limit between them, so the few seconds the test takes cannot move a case to
    // the other side.
    const long long now = static_cast<long long>(std::time(nullptr));
    // The first four cases vary the time under the right cut, and the last varies the cut at the
    // right time, so each refusal has one cause. A null errorText means that the text is not
    // checked.
    const struct {
        long long second;
        int cut;
        const char* result;
        const char* errorText;
    } cases[] = {
        {now, kqtest::kTestSigningCut, "ok", nullptr},
        {now - 200, kqtest::kTestSigningCut, "ok", nullptr},
        {now - 400, kqtest::kTestSigningCut, "fail", "请求已过期"},
        {now + 400, kqtest::kTestSigningCut, "fail", "请求已过期"},
        {now, kqtest::kTestSigningCut + 1, "fail", "签名错误"},
    };
    for (const auto& c : cases) {
        // All cases go to the same running server, so a refused login must not spoil the ones
        // after it.
        const auto answer = signedLogin(server, c.second, c.cut);
        ASSERT_TRUE(answer);
        const auto reply = platform::parseJSON(answer->body).value_or(Value());
        EXPECT_EQ(reply["result"], c.result) << c.second - now << " " << answer->body;
        if (c.errorText) {
            EXPECT_EQ(reply["datas"]["errorText"], c.errorText);
        }
    }
    // A form that leaves a signed field out is refused, though signed as if it were empty.
    {
        // Time, permutation and cut are all valid here, which leaves the missing client field as
        // the only reason to refuse.
        const peers::appserver::SigningSettings signing{kqtest::kTestSigningPermutation, kqtest::kTestSigningCut};
        const std::string factor = peers::appserver::factorForSecond(now, signing);
        const std::string sign = peers::appserver::signatureOver({"", "pw123456", "8", "13700137000"}, factor, signing);
        const auto answer = peers::loopbackHttp(server.port(), "POST", "/mobile/index.php?act=login&op=index",
                                                {"Content-Type: application/x-www-form-urlencoded"},
                                                "encrypt=" + factor + "&password=pw123456&sign=" + sign +
                                                    "&storeid=8&username=13700137000",
                                                10000ms);
        ASSERT_TRUE(answer);
        const auto reply = platform::parseJSON(answer->body).value_or(Value());
        EXPECT_EQ(reply["result"], "fail") << answer->body;
        // The text tells this refusal from a signature error: the missing field has to be reported
        // as such.
        EXPECT_EQ(reply["datas"]["errorText"], "缺少参数");
    }
    // The request log keeps no password: not from a form, nor from an address.
    for (const Value& request : server.requests()) {
        EXPECT_EQ(request["form"]["password"], "(hidden)");
        // The raw body is kept beside the parsed form, so hiding the password in one does not
        // cover the other.
        EXPECT_EQ(request["body"].get<std::string>().find("pw123456"), std::string::npos) << request["body"];
    }
    // A login through GET (password in the address) is refused, and is recorded without it.
    server.clearRequests();
    const auto get = peers::loopbackHttp(server.port(), "GET",
                                         "/mobile/index.php?act=login&op=index&username=13700137000&password=x",
                                         {}, "", 5000ms);
    ASSERT_TRUE(get);
    EXPECT_EQ(platform::parseJSON(get->body).value_or(Value())["result"], "fail");
    const Value requests = server.requests();
    // The log was cleared just before, so the one entry is the GET above.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["query"]["password"], "(hidden)");
    // The address is recorded whole except for the value: password=x becomes password=(hidden),
    // and the other parameters keep their text and order.
    EXPECT_EQ(requests[0]["target"], "/mobile/index.php?act=login&op=index&username=13700137000&password=(hidden)");
}

}  // namespace
