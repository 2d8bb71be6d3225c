// The platform corner's client against the app server peer: the app settings, the system
// announcement, the company page's categories and their pages, and the launch picture; each
// operation's request as the server saw it, its typed result, and how each way a reply can go
// wrong reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/PlatformClient.h"
#include "app/ClientAwait.h"
#include "app/LoneAppServer.h"
#include "base/AppSettings.h"
#include "peers/messaging/LoopbackSocket.h"
#include "support/AppSettingsFile.h"

namespace {

using platform::Value;
using F = api::Failure;

constexpr const char* kStore = kqtest::kTestStoreId;

// One server is started for the whole suite, while each test gets a fresh fixture object and so a
// fresh client. SetUp clears recorded requests and faults but not the platform state, so what a
// test puts there with setPlatformState stays for the tests after it.
class PlatformClientPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Stored before start is checked, so TearDownTestSuite still deletes the object when the
        // start fails.
        lone_ = new kqtest::LoneAppServer("platform-client");
        ASSERT_TRUE(lone_->start()) << lone_->lastError();
    }
    static void TearDownTestSuite() {
        delete lone_;
        lone_ = nullptr;
    }
    static peers::AppServer& server() { return lone_->server(); }

    void SetUp() override {
        // Set again for each test because the last test points the settings at other files. The
        // client member is built before SetUp runs, so it can only work with these settings if it
        // reads them when an operation is called.
        AppSettings::setFilePath(lone_->settingsPath());
        server().clearRequests();
        server().clearFaults();
    }
    void TearDown() override {
        server().clearFaults();
        AppSettings::setFilePath("");
    }

    // The one request the server saw: its method, entry and query in arrival order.
    static void expectOneRequest(const std::string& entry, const std::vector<std::pair<std::string, std::string>>& query) {
        // Counts from the last clearRequests, so a test that makes several calls must clear
        // between them. The size check also guards requests[0]. A failed ASSERT here leaves only
        // this helper, and the calling test goes on.
        const Value requests = server().requests();
        ASSERT_EQ(requests.size(), 1u);
        const Value& r = requests[0];
        EXPECT_EQ(r["method"], "GET");
        EXPECT_EQ(r["entry"], entry);
        // Collected into a vector rather than a map, so the comparison covers order too: callers
        // must list the pairs in the order the client sends them.
        std::vector<std::pair<std::string, std::string>> seen;
        for (const auto& [k, v] : r["query"].items()) seen.emplace_back(k, v.get<std::string>());
        EXPECT_EQ(seen, query);
    }

    api::PlatformClient client;
    static inline kqtest::LoneAppServer* lone_ = nullptr;
};

TEST_F(PlatformClientPeer, AppSettingGivesTheCaptionsAndLeavesEmptyOnesOut) {
    // Three cases in one reply: a filled caption is read, an empty one becomes an absent optional,
    // and a key the client does not know does no harm.
    ASSERT_TRUE(server().setPlatformState(Value{{"appSetting", Value{{"set_shop", "好物商城"}, {"set_platform", ""}, {"extra", 1}}}}));
    const auto r = kqtest::awaitOnce<api::AppSetting>([&](auto done) { client.appSetting(kStore, done); });
    ASSERT_TRUE(r.ok()) << r.errorText;
    EXPECT_EQ(r.value.shopTitle.value_or("(none)"), "好物商城");
    EXPECT_FALSE(r.value.platformTitle.has_value());
    expectOneRequest("phoneapi/index.php", {{"act", "system_setting"}, {"op", "get_app_setting"}, {"store_id", kStore}});
}

TEST_F(PlatformClientPeer, SystemNoticeGivesTheTextAndThePicturesInOrder) {
    // The middle entry is a bare string and is skipped, so three entries give two pictures. The
    // others keep their order, although only the first has a sort value.
    const Value notice{{"show_txt", "今日特价"},
                       {"pic_info", Value::array({Value{{"pic", "a.png"}, {"pic_url", ""}, {"sort", 3}},
                                                  "not an entry",
                                                  Value{{"pic", "http://127.0.0.1:1/b.png"}, {"pic_url", "http://127.0.0.1:1/b"}}})}};
    ASSERT_TRUE(server().setPlatformState(Value{{"notice", notice}}));
    const auto r = kqtest::awaitOnce<api::SystemNotice>([&](auto done) { client.systemNotice("13800000001", kStore, done); });
    ASSERT_TRUE(r.ok()) << r.errorText;
    EXPECT_EQ(r.value.showText.value_or("(none)"), "今日特价");
    ASSERT_EQ(r.value.pictures.size(), 2u);
    EXPECT_EQ(r.value.pictures[0].pic, "a.png");
    // An empty link stays an empty string here, unlike the empty caption in the app settings,
    // which reads as absent.
    EXPECT_EQ(r.value.pictures[0].picURL, "");
    EXPECT_EQ(r.value.pictures[1].pic, "http://127.0.0.1:1/b.png");
    EXPECT_EQ(r.value.pictures[1].picURL, "http://127.0.0.1:1/b");
    expectOneRequest("mobile/index.php",
                     {{"act", "chat"}, {"op", "get_system_notice"}, {"membername", "13800000001"}, {"storeid", kStore}});
}

TEST_F(PlatformClientPeer, CategoriesAndTheirPagesGoBackAndForthUnchanged) {
    // One id is a number and the other a string, since both forms must end up as text. The first
    // model holds & and =, which would split into model=a and b=c if it were put into the query
    // unescaped.
    ASSERT_TRUE(server().setPlatformState(
        Value{{"categories", Value::array({Value{{"ac_id", 7}, {"ac_name", "简介"}, {"model", "a&b=c"}, {"x", 1}},
                                           Value{{"ac_id", "8"}, {"ac_name", "动态"}, {"model", "news"}}})},
              {"articles", Value{{"8", "http://127.0.0.1:1/news.html"}}}}));
    const auto list = kqtest::awaitOnce<std::vector<api::ArticleCategory>>([&](auto done) { client.categories(kStore, done); });
    ASSERT_TRUE(list.ok()) << list.errorText;
    ASSERT_EQ(list.value.size(), 2u);
    EXPECT_EQ(list.value[0].id, "7");  // a number as its digits
    EXPECT_EQ(list.value[0].name, "简介");
    EXPECT_EQ(list.value[0].model, "a&b=c");
    expectOneRequest("mobile/index.php", {{"act", "chat"}, {"op", "get_platform_name"}, {"storeid", kStore}});

    // The model travels back as one value, however it reads.
    server().clearRequests();
    const auto first = kqtest::awaitOnce<std::string>([&](auto done) { client.articlePage(list.value[0], done); });
    ASSERT_TRUE(first.ok()) << first.errorText;
    // The state gives an address only for id 8, so category 7 gets one built from its id.
    EXPECT_EQ(first.value, "wap/article/7.html");
    expectOneRequest("mobile/index.php",
                     {{"act", "store_article"}, {"op", "index"}, {"cate", "7"}, {"model", "a&b=c"}});
    // The request is not checked here: the log now holds two, and expectOneRequest accepts exactly
    // one.
    const auto second = kqtest::awaitOnce<std::string>([&](auto done) { client.articlePage(list.value[1], done); });
    EXPECT_EQ(second.value, "http://127.0.0.1:1/news.html");

    // A category the server has no page for.
    ASSERT_TRUE(server().setPlatformState(Value{{"articles", Value{{"8", nullptr}}}}));
    const auto none = kqtest::awaitOnce<std::string>([&](auto done) { client.articlePage(list.value[1], done); });
    EXPECT_EQ(none.failure, F::fail);
    EXPECT_EQ(none.errorText, "没有文章");
}

TEST_F(PlatformClientPeer, LaunchPictureReadsAsGivenNoneOrMissing) {
    // The expected address is a plain join of this root and a relative path, so the root has to
    // end in a slash.
    const std::string root = server().serverRoot();
    // Separates none, where the server sent null, the text <null> or an empty text, from missing,
    // where the key is absent or its value is not text. Both are successful results, so callers
    // must look at the kind and not only at ok().
    const struct {
        const char* name;
        Value datas;
        api::LaunchPicture::Kind kind;
        std::string address;
    } cases[] = {
        {"a picture of the server", Value{{"launch_screen", "platform_launch.png"}}, api::LaunchPicture::Kind::given,
         root + "data/upload/shop/common/platform_launch.png"},
        {"an outside address as it came", Value{{"launch_screen", "https://127.0.0.1:9/x.png"}},
         api::LaunchPicture::Kind::given, "https://127.0.0.1:9/x.png"},
        {"null", Value{{"launch_screen", nullptr}}, api::LaunchPicture::Kind::none, ""},
        {"<null>", Value{{"launch_screen", "<null>"}}, api::LaunchPicture::Kind::none, ""},
        {"empty", Value{{"launch_screen", ""}}, api::LaunchPicture::Kind::none, ""},
        {"missing", Value::object(), api::LaunchPicture::Kind::missing, ""},
        {"not text", Value{{"launch_screen", Value{{"url", "x"}}}}, api::LaunchPicture::Kind::missing, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server().setPlatformState(Value{{"launch", c.datas}}));
        server().clearRequests();
        const auto r = kqtest::awaitOnce<api::LaunchPicture>([&](auto done) { client.launchScreen(kStore, done); });
        ASSERT_TRUE(r.ok()) << r.errorText;
        EXPECT_EQ(r.value.kind, c.kind);
        EXPECT_EQ(r.value.address, c.address);
        expectOneRequest("mobile/index.php",
                         {{"act", "api_launch_screen"}, {"op", "get_launch_screen"}, {"storeid", kStore}});
    }
    // The last case leaves a value that is not text on the shared server, so a usable picture name
    // is put back for the tests that follow.
    ASSERT_TRUE(server().setPlatformState(Value{{"launch", Value{{"launch_screen", "platform_launch.png"}}}}));
}

TEST_F(PlatformClientPeer, EachWayAReplyGoesWrongReadsForEveryOperation) {
    const api::ArticleCategory category{"1", "公司简介", "about"};
    // The operations return different types, so run reduces each to its Failure and one loop can
    // handle them all. act and op must match what the client sends, because setFault picks its
    // target by them.
    struct Op {
        const char* act;
        const char* op;
        std::function<F()> run;
    };
    // The order matters: ops[2] is used further down as the categories operation.
    const std::vector<Op> ops = {
        {"system_setting", "get_app_setting",
         [&] { return kqtest::awaitOnce<api::AppSetting>([&](auto d) { client.appSetting(kStore, d); }).failure; }},
        {"chat", "get_system_notice",
         [&] { return kqtest::awaitOnce<api::SystemNotice>([&](auto d) { client.systemNotice("m", kStore, d); }).failure; }},
        {"chat", "get_platform_name",
         [&] {
             return kqtest::awaitOnce<std::vector<api::ArticleCategory>>([&](auto d) { client.categories(kStore, d); })
                 .failure;
         }},
        {"store_article", "index",
         [&] { return kqtest::awaitOnce<std::string>([&](auto d) { client.articlePage(category, d); }).failure; }},
        {"api_launch_screen", "get_launch_screen",
         [&] { return kqtest::awaitOnce<api::LaunchPicture>([&](auto d) { client.launchScreen(kStore, d); }).failure; }},
    };
    // A bad status and a body that is not UTF-8 both read as network, while valid text that is not
    // JSON has its own failure.
    const struct {
        const char* mode;
        F expected;
    } faults[] = {{"refuse", F::fail},         {"notJSON", F::notJson},   {"noDatas", F::noDatas},
                  {"status500", F::network}, {"notUTF8", F::network}};
    for (const auto& op : ops) {
        SCOPED_TRACE(op.op);
        // Run without a fault first, so that a failure below can be put down to the fault.
        EXPECT_EQ(op.run(), F::none);
        for (const auto& fault : faults) {
            SCOPED_TRACE(fault.mode);
            ASSERT_TRUE(server().setFault(op.act, op.op, fault.mode));
            EXPECT_EQ(op.run(), fault.expected);
            // Cleared after each mode, so the next one is tested alone.
            ASSERT_TRUE(server().clearFaults());
        }
    }

    // A store without categories answers "fail".
    ASSERT_TRUE(server().setPlatformState(Value{{"categories", nullptr}}));
    EXPECT_EQ(ops[2].run(), F::fail);
    // Puts a category back, since the null would otherwise stay on the server for later tests.
    ASSERT_TRUE(server().setPlatformState(
        Value{{"categories", Value::array({Value{{"ac_id", "1"}, {"ac_name", "公司简介"}, {"model", "about"}}})}}));

    // No network: every operation reads as a network failure; no server root: refused.
    const std::string closed = (lone_->folder() / "closed.plist").string();
    // A port just found free has no listener, so connecting to it fails without leaving the
    // machine.
    const int port = peers::freeLoopbackPorts(1).at(0);
    ASSERT_TRUE(kqtest::writeAppSettings(closed, kqtest::testAppSettings("http://127.0.0.1:" + std::to_string(port) + "/")));
    AppSettings::setFilePath(closed);
    for (const auto& op : ops) EXPECT_EQ(op.run(), F::network) << op.op;
    const std::string rootless = (lone_->folder() / "rootless.plist").string();
    ASSERT_TRUE(kqtest::writeAppSettings(rootless, kqtest::testAppSettings("")));
    AppSettings::setFilePath(rootless);
    // Without a root the result is refused, which differs from the refuse fault above: there the
    // server answers and the result is fail. TearDown then drops this settings path.
    for (const auto& op : ops) EXPECT_EQ(op.run(), F::refused) << op.op;
}

}  // namespace
