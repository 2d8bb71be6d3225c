// The built-in key comes from the client bundle's settings, not from the code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "ChatService/KQChatManager/types/KQError.h"
#include "Utility/Category/NSData+KQEncryption.h"
#include "Utility/Category/NSString+KQEncryption.h"
#include "Utility/utils/KQBuiltInKey.h"
#include "platform/foundation/PropertyList.h"
#include "support/TempHome.h"

namespace {

using platform::Data;
using platform::Value;

TEST(BuiltInKey, ShippedSettingEnciphersLikeOtherClients) {
    // Both ways to the key are tied together here: the explicit key read from the settings must
    // give the same cipher as the calls that take no key.
    const auto key = KQBuiltInKey();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->size(), 32u);

    // Cipher texts computed with `openssl enc -aes-256-ecb` under the service's shared key.
    EXPECT_EQ(KQAES256Base64Encrypt("hello"), "6p6LR0tLlr3wWBTsOWdUxw==");
    // Empty text still enciphers to one whole padding block, 16 bytes, which is 24 Base64
    // characters.
    EXPECT_EQ(KQAES256Base64Encrypt(""), "4b9GHoSc/VMbSdzzcINURg==");
    EXPECT_EQ(KQAES256Base64Decrypt("6p6LR0tLlr3wWBTsOWdUxw=="), std::optional<std::string>("hello"));
    // The decoder skips the spaces and the exclamation mark. The 14 characters left give 10 bytes,
    // which is no whole cipher block, so deciphering fails and the result is the empty text.
    EXPECT_EQ(KQAES256Base64Decrypt("not base64 at all!"), std::optional<std::string>(""));

    // The zero byte and 0xFF must come back unchanged, since the byte form neither strips zeros
    // nor asks for UTF-8.
    const Data payload = {'{', '"', 'a', '"', ':', '1', '}', 0, 0xFF};
    const auto cipher = KQAES256Encrypt(payload);
    ASSERT_TRUE(cipher.has_value());
    EXPECT_EQ(cipher, KQAES256EncryptWithKey(payload, *key));
    EXPECT_EQ(KQAES256Decrypt(*cipher), std::optional<Data>(payload));
}

TEST(BuiltInKey, FirstUseFromManyThreadsAgrees) {
    // The key, the client bundle and its string table are loaded lazily; run as its own
    // process under ctest, this is their first use.
    constexpr int kThreads = 8;
    // Both vectors get their full size before any thread starts, so each thread writes only its
    // own element and needs no lock.
    std::vector<std::string> ciphers(kThreads), texts(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing it; the vectors are
        // captured by reference and outlive the joined threads.
        threads.emplace_back([&, i] {
            ciphers[i] = KQAES256Base64Encrypt("hello");
            texts[i] = KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorNotLogin")->description();
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(ciphers[i], "6p6LR0tLlr3wWBTsOWdUxw==");
        EXPECT_EQ(texts[i], texts[0]);
    }
    // Agreement alone would also hold if every lookup had fallen back to the key, so this shows
    // that the string table was really read.
    EXPECT_NE(texts[0], "KQErrorNotLogin");
}

TEST(BuiltInKey, SettingsFileMustHoldA32ByteText) {
    kqtest::ScopedTempHome home;
    const std::string path = home.path() + "/KQSettings.plist";
    struct Case {
        const char* name;
        std::optional<Value> settings;  // nullopt: no file at all
        bool valid;
    };
    const Case cases[] = {
        {"no file", std::nullopt, false},
        {"no key", Value{{"other", "x"}}, false},
        {"not a text", Value{{"builtInKey", 32}}, false},
        {"31 bytes", Value{{"builtInKey", std::string(31, 'k')}}, false},
        {"33 bytes", Value{{"builtInKey", std::string(33, 'k')}}, false},
        {"not a dictionary", Value::array({std::string(32, 'k')}), false},
        {"32 bytes", Value{{"builtInKey", std::string(32, 'k')}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a file, so the settings of the previous case cannot answer for
        // the "no file" case.
        std::filesystem::remove(path);
        if (c.settings) {
            ASSERT_TRUE(platform::PropertyList::writeFile(path, *c.settings));
        }
        std::string problem;
        const auto key = KQReadBuiltInKey(path, &problem);
        EXPECT_EQ(key.has_value(), c.valid);
        if (key) {
            // The key is the text's own 32 bytes, with no decoding or hashing in between.
            EXPECT_EQ(*key, Data(32, 'k'));
        } else {
            EXPECT_FALSE(problem.empty());
            EXPECT_EQ(problem.find("kkkk"), std::string::npos);  // never the key text itself
        }
    }
    // Opening the stream truncates the valid file left by the last case. The problem argument is
    // left out here, as it is optional.
    std::ofstream(path) << "not a property list";
    EXPECT_FALSE(KQReadBuiltInKey(path).has_value());
}

}  // namespace
