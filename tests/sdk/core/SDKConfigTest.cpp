/*
 * Checks the client's enciphered configuration from two sides: the shipped resource against its
 * readable source, and KQSDKConfigModel against files made for each case. In the fixture tests a
 * dictionary becomes XML property-list bytes, is enciphered with the built-in key and lands either
 * in a stand-alone client bundle or at the model's working-copy path. The files must be in place
 * before the model is constructed, because the checks follow construction directly. The main
 * bundle path is process-wide, so the fixture switches it in SetUp and again in TearDown.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "CoreFixture.h"
#include "Utility/Category/NSData+KQEncryption.h"
#include "Utility/utils/KQBuiltInKey.h"
#include "Utility/utils/KQSDKBundle.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/PropertyList.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

// The shipped "SDKConfig.plist" is SDKConfig.source.plist of this folder enciphered with the
// built-in key. To make it again after changing the source, run this suite once with
// KQ_WRITE_SDKCONFIG=<repo>/resources/TessaVo.bundle/SDKConfig.plist.
TEST(SDKConfigResource, ShipsTheSourceDictionaryEnciphered) {
    auto source = platform::PropertyList::readFile(kqtest::sourceDir() + "/SDKConfig.source.plist");
    ASSERT_TRUE(source && source->is_object());
    // The rewrite comes before the bundle is read, so when the variable names the file the bundle
    // resolves to, the same run already compares the new bytes.
    if (const char* out = std::getenv("KQ_WRITE_SDKCONFIG")) {
        auto bytes = KQAES256Encrypt(platform::PropertyList::toXML(*source));
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(platform::writeFileAtomically(out, *bytes, 0644));
    }
    auto bundle = kq_sdkBundle();
    ASSERT_TRUE(bundle);
    auto path = bundle->pathForResource("SDKConfig", "plist");
    ASSERT_TRUE(path);
    auto enciphered = platform::readFileData(*path);
    ASSERT_TRUE(enciphered);
    // The raw bytes must not parse as a property list. This tells a file left in clear apart from
    // one that fails to decipher in the next step.
    EXPECT_FALSE(platform::PropertyList::fromData(*enciphered)) << "shipped in clear";
    auto plain = KQAES256Decrypt(*enciphered);
    ASSERT_TRUE(plain);
    auto shipped = platform::PropertyList::fromData(*plain);
    ASSERT_TRUE(shipped);
    // Parsed values are compared, not file bytes, so differences in XML layout between the source
    // and the shipped file do not matter.
    EXPECT_EQ(*shipped, *source);
}

// A main bundle of the test's own whose client bundle holds the given configuration.
class SDKConfigRead : public kqtest::CoreTest {
protected:
    // Whatever is needed from the real bundle is taken before setMainBundlePath redirects the
    // lookup. The new client bundle receives KQSettings.plist but no SDKConfig.plist, so a test
    // that ships nothing finds no configuration in it.
    void SetUp() override {
        kqtest::CoreTest::SetUp();
        ASSERT_TRUE(KQBuiltInKey());  // read from the real bundle before switching
        auto real = kq_sdkBundle();
        ASSERT_TRUE(real);
        mainDir = home.path() + "/app";
        fs::create_directories(mainDir + "/TessaVo.bundle");
        fs::copy_file(real->bundlePath() + "/KQSettings.plist", mainDir + "/TessaVo.bundle/KQSettings.plist");
        platform::Bundle::setMainBundlePath(mainDir);
        // A working copy left here would win over the file a test puts in the bundle. When there
        // is none, fs::remove just returns false.
        fs::remove(KQSDKConfigModel::workingCopyPath());  // left by the shared instance
    }
    void TearDown() override {
        platform::Bundle::setMainBundlePath("");
        kqtest::CoreTest::TearDown();
    }
public:
    void shipInBundle(const Value& dict) { write(mainDir + "/TessaVo.bundle/SDKConfig.plist", dict); }
    // Writes the dictionary in the same form as the shipped resource. A failed assertion in here
    // returns from this helper alone, and the calling test runs on.
    static void write(const std::string& path, const Value& dict) {
        auto bytes = KQAES256Encrypt(platform::PropertyList::toXML(dict));
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(platform::writeFileAtomically(path, *bytes));
    }
    // Public because the case lambdas of FailedReadsLeaveEverythingUnset reach it through an
    // SDKConfigRead reference, which C++ does not allow for a protected member from a derived test
    // class.
    std::string mainDir;
};

// Feeds the model the same kinds of value in different forms: the text "60" must come back as the
// number 60, while "YES", 1 and true must each come back as true.
TEST_F(SDKConfigRead, ReadsEveryKeyWithItsTypeAndDefaults) {
    shipInBundle(Value{{"TESSAVO_APPKEY", "acme#chat"},
                       {"TESSAVO_PING_INTERVAL_WIFI", "60"},  // numbers may come as text
                       {"TESSAVO_USING_SSL", "YES"},
                       {"TESSAVO_USING_HTTPS", 1},
                       {"TESSAVO_ENABLE_XMPP_COMPRESSION", true},
                       {"TESSAVO_CHAT_DOMAIN", "chat.example"},
                       {"TESSAVO_API_ADDRESS", "api.example:8080"}});
    KQSDKConfigModel model;
    // The version is not among the keys shipped above, yet it is set after a good read and unset
    // after a failed one.
    EXPECT_EQ(model.sdkVersion(), std::optional<std::string>("2.2.6"));
    EXPECT_EQ(model.appkey(), std::optional<std::string>("acme#chat"));
    EXPECT_EQ(model.pingIntervalWIFI(), 60);
    EXPECT_TRUE(model.usingSSL());
    EXPECT_TRUE(model.usingHttps());
    EXPECT_TRUE(model.enableXMPPCompression());
    EXPECT_EQ(model.chatDomain(), std::optional<std::string>("chat.example"));
    EXPECT_EQ(model.apiAddress(), std::optional<std::string>("api.example:8080"));
    // Absent keys: nil, 0, NO.
    EXPECT_FALSE(model.enableIPAccess());
    EXPECT_EQ(model.imPort(), 0);
    EXPECT_EQ(model.pingIntervalWWAN(), 0);
    EXPECT_FALSE(model.groupDomain());
    EXPECT_FALSE(model.loginResource());
    // The working copy now exists in Library, and nothing deciphered is left in tmp.
    EXPECT_TRUE(fs::exists(platform::Home::libraryPath() + "/SDKConfig.plist"));
    EXPECT_FALSE(fs::exists(platform::Home::tmpPath() + "/sdkconfig_decrypted.plist"));
}

// The two files differ in the port alone, so the number shows which one was read: 6222 from the
// working copy first, then 5222 from the bundle once cleanAndReinitConfig has run on the same
// model.
TEST_F(SDKConfigRead, WorkingCopyWinsOverTheBundleUntilCleaned) {
    shipInBundle(Value{{"TESSAVO_IM_PORT", 5222}});
    write(KQSDKConfigModel::workingCopyPath(), Value{{"TESSAVO_IM_PORT", 6222}});
    KQSDKConfigModel model;
    EXPECT_EQ(model.imPort(), 6222);
    model.cleanAndReinitConfig();
    EXPECT_EQ(model.imPort(), 5222);
}

TEST_F(SDKConfigRead, FailedReadsLeaveEverythingUnset) {
    struct Case {
        const char* name;
        std::function<void(SDKConfigRead&)> prepare;
    };
    const Case cases[] = {
        {"no file anywhere", [](SDKConfigRead&) {}},
        {"not enciphered",
         [](SDKConfigRead& t) {
             // This dictionary would parse well as it stands, so the case shows that the model
             // does not fall back to reading a file in clear.
             platform::writeFileAtomically(t.mainDir + "/TessaVo.bundle/SDKConfig.plist",
                                           platform::PropertyList::toXML(Value{{"TESSAVO_IM_PORT", 1}}));
         }},
        {"enciphered array", [](SDKConfigRead& t) {
             // Deciphering and parsing both succeed here; the read must fail because the top level
             // is an array and not a dictionary.
             auto bytes = KQAES256Encrypt(platform::PropertyList::toXML(Value::array({1, 2})));
             platform::writeFileAtomically(t.mainDir + "/TessaVo.bundle/SDKConfig.plist", *bytes);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is set up once for all cases, so both places are emptied by hand; otherwise
        // a file from the previous case would decide the next one.
        fs::remove(KQSDKConfigModel::workingCopyPath());
        fs::remove(mainDir + "/TessaVo.bundle/SDKConfig.plist");
        c.prepare(*this);
        KQSDKConfigModel model;
        EXPECT_FALSE(model.initSDKConfigInfo());
        EXPECT_FALSE(model.sdkVersion());
        EXPECT_EQ(model.imPort(), 0);
        EXPECT_FALSE(model.chatDomain());
    }
}

TEST_F(SDKConfigRead, OneSharedInstanceAlsoSeenByTheConfigurationManager) {
    // Comparing shared pointers compares addresses, so this asks for the very same object, not for
    // equal contents.
    EXPECT_EQ(KQSDKConfigModel::shareSDKConfig(), KQSDKConfigModel::shareSDKConfig());
    EXPECT_EQ(KQConfigManager::shareManager()->sdkConfig(), KQSDKConfigModel::shareSDKConfig());
}

}  // namespace
