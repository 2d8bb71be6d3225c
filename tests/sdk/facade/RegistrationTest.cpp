/*
 * Checks what the two forms of registration write into the shared configuration and the
 * configuration manager. Both test the application key first and return an error object on
 * refusal; an empty result means success. After that they differ: the public form lets a
 * configured key win and takes a few options, while the private form uses its own dictionary for
 * the key, the addresses, the port and the ping intervals. State carries over from one call to the
 * next, so the tests set known values first and then look for what changed or stayed.
 */
#include <gtest/gtest.h>

#include "FacadeFixture.h"
#include "TessaVo.h"

using platform::Value;

namespace {

class Registration : public kqtest::FacadeTest {
protected:
    std::shared_ptr<TessaVo> facade = TessaVo::sharedInstance();
};

TEST_F(Registration, ApplicationKeyTest) {
    struct Case {
        const char* key;
        bool valid;
    };
    // A key is valid when it holds exactly one '#'. The parts around it may be empty, so "#"
    // passes, while "acmechat" with none and "##" with two fail.
    const Case cases[] = {
        {"acme#chat", true}, {"#chat", true}, {"acme#", true},    {"#", true},
        {"acmechat", false}, {"a#b#c", false}, {"", false},       {"##", false},
    };
    // With a configured key in place, the manager would receive that one instead of the row's key.
    config->setAppkey(std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(TessaVo::isValidAppkey(c.key), c.valid);
        // Put back in each pass, so a refused key can be seen to have left the stored one alone.
        manager->setAppkey("before#key");
        auto error = facade->registerSDKWithAppKey(c.key, "cert");
        if (c.valid) {
            EXPECT_FALSE(error);
            EXPECT_EQ(manager->appkey(), c.key);
            EXPECT_EQ(manager->apnsCertName(), "cert");
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->errorCode(), KQErrorConfigInvalidAppKey);
            EXPECT_EQ(error->description(), KQError::localizedDescriptionForKey("KQErrorConfigInvalidAppKey"));
            EXPECT_EQ(manager->appkey(), "before#key");
        }
    }
    // The private form applies the same test and stores nothing on failure.
    manager->setAppkey("before#key");
    auto error = facade->registerPrivateServerWithParams(Value{{"TESSAVO_APPKEY", "nohash"}});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorConfigInvalidAppKey);
    EXPECT_EQ(manager->appkey(), "before#key");
}

TEST_F(Registration, ConfiguredKeyWinsOverTheGivenOne) {
    config->setAppkey("configured#app");
    EXPECT_FALSE(facade->registerSDKWithAppKey("given#app"));
    EXPECT_EQ(manager->appkey(), "configured#app");
    // A malformed given key is refused even so.
    EXPECT_TRUE(facade->registerSDKWithAppKey("given"));
    // An empty configured key leaves the given one.
    config->setAppkey("");
    EXPECT_FALSE(facade->registerSDKWithAppKey("given#app"));
    EXPECT_EQ(manager->appkey(), "given#app");
    // The private form ignores the configured key.
    config->setAppkey("configured#app");
    EXPECT_FALSE(facade->registerPrivateServerWithParams(Value{{"TESSAVO_APPKEY", "private#app"}}));
    EXPECT_EQ(manager->appkey(), "private#app");
}

TEST_F(Registration, OptionsReachTheConfiguration) {
    struct Case {
        const char* name;
        Value options;
        bool ipBefore;
        bool ipAfter;
        bool consoleAfter;
        bool httpsAfter;
        std::string dnsAfter;
        std::string serverIdAfter;
    };
    // IP access depends on whether the dictionary has entries: a non-empty one switches it on,
    // even with only an unknown key, while a missing or empty one leaves it as it was. The row
    // with empty options starts from true to show that it is kept, not switched off.
    const Case cases[] = {
        {"console off", Value{{"TESSAVO_CONFIG_ENABLECONSOLELOGGER", false}}, false, true, false, false, "dns:1", "id"},
        {"console on as a number", Value{{"TESSAVO_CONFIG_ENABLECONSOLELOGGER", 1}}, false, true, true, false, "dns:1", "id"},
        {"no options", Value(), false, false, false, false, "dns:1", "id"},
        {"empty options", Value::object(), true, true, false, false, "dns:1", "id"},
        {"unknown key only", Value{{"OTHER", "x"}}, false, true, false, false, "dns:1", "id"},
        {"address as a number is ignored", Value{{"TESSAVO_CONFIG_DNSADDRESS", 42}}, false, true, false, false,
         "dns:1", "id"},
        {"all four",
         Value{{"TESSAVO_CONFIG_USEHTTPS", true},
               {"TESSAVO_CONFIG_DNSADDRESS", "resolver:9"},
               {"TESSAVO_CONFIG_DNSSERVERID", "other"},
               {"TESSAVO_CONFIG_ENABLECONSOLELOGGER", true}},
         false, true, true, true, "resolver:9", "other"},
    };
    config->setAppkey(std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration is shared by the rows, so each of the five settings is put back first;
        // otherwise a value left by one row could pass for the result of the next.
        config->setEnableIPAccess(c.ipBefore);
        config->setEnableConsoleLogger(false);
        config->setUsingHttps(false);
        config->setDnsAddress("dns:1");
        config->setDnsServerId("id");
        ASSERT_FALSE(facade->registerSDKWithAppKey("acme#chat", "", c.options));
        EXPECT_EQ(config->enableIPAccess(), c.ipAfter);
        EXPECT_EQ(config->enableConsoleLogger(), c.consoleAfter);
        // The logging started by registration follows the configuration.
        EXPECT_EQ(KQLogServer::consoleLoggerEnabled(), c.consoleAfter);
        EXPECT_EQ(config->usingHttps(), c.httpsAfter);
        EXPECT_EQ(config->dnsAddress().value_or(""), c.dnsAfter);
        EXPECT_EQ(config->dnsServerId().value_or(""), c.serverIdAfter);
    }
}

TEST_F(Registration, PrivateServerParameters) {
    // Known starting values, each different from what is registered below, so that a kept value
    // and a written one can be told apart.
    config->setImAddress("im.before");
    config->setChatDomain("chat.before");
    config->setGroupDomain("group.before");
    config->setApiAddress("api.before");
    config->setImPort(5222);
    config->setEnableIPAccess(true);
    config->setPingIntervalWIFI(60);
    manager->setApnsCertName("old cert");

    // An empty dictionary changes nothing.
    EXPECT_FALSE(facade->registerPrivateServerWithParams(Value::object()));
    EXPECT_TRUE(config->enableIPAccess());
    EXPECT_EQ(manager->apnsCertName(), "old cert");

    // Mixes the kinds of input: a port as text, an interval as a number, an empty address, and
    // several keys left out.
    ASSERT_FALSE(facade->registerPrivateServerWithParams(Value{{"TESSAVO_APPKEY", "org#app"},
                                                               {"TESSAVO_IM_ADDRESS", "im.private"},
                                                               {"TESSAVO_API_ADDRESS", ""},
                                                               {"TESSAVO_IM_PORT", "5333"},
                                                               {"TESSAVO_PING_INTERVAL_WWAN", 45},
                                                               {"TESSAVO_CONFIG_DNSSERVERID", "srv"}}));
    EXPECT_EQ(manager->appkey(), "org#app");
    EXPECT_EQ(manager->apnsCertName(), "");  // absent: no certificate name
    EXPECT_EQ(config->imAddress().value_or(""), "im.private");
    EXPECT_EQ(config->apiAddress().value_or(""), "api.before");      // empty: kept
    EXPECT_EQ(config->chatDomain().value_or(""), "chat.before");     // absent: kept
    EXPECT_EQ(config->groupDomain().value_or(""), "group.before");
    EXPECT_EQ(config->imPort(), 5333);
    // Unlike the other absent settings, this one is not kept: it was true before the call. The
    // public form goes the other way and switches it on for a non-empty dictionary.
    EXPECT_FALSE(config->enableIPAccess());  // absent: off
    EXPECT_EQ(config->pingIntervalWIFI(), 60);
    EXPECT_EQ(config->pingIntervalWWAN(), 45);
    EXPECT_EQ(config->dnsServerId().value_or(""), "srv");

    // Numbers stand for texts; an empty or non-numeric port leaves the port.
    ASSERT_FALSE(facade->registerPrivateServerWithParams(Value{{"TESSAVO_APPKEY", "org#app"},
                                                               {"TESSAVO_APNSCERTNAME", 7},
                                                               {"TESSAVO_GROUP_DOMAIN", 12},
                                                               {"TESSAVO_IM_PORT", "port"},
                                                               {"TESSAVO_ENABLE_IP_ACCESS", true}}));
    EXPECT_EQ(manager->apnsCertName(), "7");
    EXPECT_EQ(config->groupDomain().value_or(""), "12");
    // Still 5333 from the registration before, not the 5222 set at the start.
    EXPECT_EQ(config->imPort(), 5333);
    EXPECT_TRUE(config->enableIPAccess());
    ASSERT_FALSE(facade->registerPrivateServerWithParams(Value{{"TESSAVO_APPKEY", "org#app"}, {"TESSAVO_IM_PORT", ""}}));
    EXPECT_EQ(config->imPort(), 5333);
    // A number that is no port leaves it too (70000 once became port 4464).
    for (const Value& port : {Value("70000"), Value(70000), Value(0), Value(-1)}) {
        ASSERT_FALSE(facade->registerPrivateServerWithParams(Value{{"TESSAVO_APPKEY", "org#app"}, {"TESSAVO_IM_PORT", port}}));
        EXPECT_EQ(config->imPort(), 5333) << port.dump();
    }
}

}  // namespace
