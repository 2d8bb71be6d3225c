// Request signing: digests, the factor and signature for fixed times (the expected texts are
// worked out below step by step), the signed dictionary, and the forms the request layer sends.
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/foundation/Home.h"
#include "base/AppSettings.h"
#include "api/transport/DownloadManager.h"
#include "api/transport/EncryptionAlgorithmGI.h"
#include "base/MD5Encrypt.h"
#include "base/MessageDigest.h"
#include "support/AppSettingsFile.h"
#include "support/TempHome.h"

namespace {

using platform::Value;

// Gives each test a settings file of its own in the temporary home, with shop.example as server
// root and the test signing values. Tests that need other settings rewrite the file at path_ and
// install it again. The digest, form body and server root tests use no settings file and stay
// outside this fixture.
class Signing : public kqtest::TempHomeTest {
protected:
    void SetUp() override {
        path_ = platform::Home::libraryPath() + "/settings.plist";
        ASSERT_TRUE(kqtest::writeAppSettings(path_, kqtest::testAppSettings("https://shop.example/")));
        AppSettings::setFilePath(path_);
    }
    void TearDown() override { AppSettings::setFilePath(""); }

    // Asked for anew at each use. Results follow the settings installed at that moment, as the
    // test without signing settings shows.
    EncryptionAlgorithmGI& signer() { return *EncryptionAlgorithmGI::defaultAlgorithm(); }

    std::string path_;
};

TEST(MD5EncryptTest, StandardVectorsAndUnfinishedText) {
    EXPECT_EQ(MD5Encrypt::md5WithString(std::string("abc"))->description(), "900150983cd24fb0d6963f7d28e17f72");
    // Nil and empty text feed nothing: the digest of the empty input.
    EXPECT_EQ(MD5Encrypt::md5WithString(std::string())->description(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(MD5Encrypt::md5WithString(std::nullopt)->description(), "d41d8cd98f00b204e9800998ecf8427e");
    // Text is fed up to its first NUL.
    EXPECT_EQ(MD5Encrypt::md5WithString(std::string("abc\0def", 7))->description(),
              "900150983cd24fb0d6963f7d28e17f72");

    MD5Encrypt digest;
    EXPECT_EQ(digest.description(), "'final' not called");
    EXPECT_EQ(digest.bufferSize(), 16u);
    // A null pointer is refused with 0 whatever the length says, and feeds nothing: the digest
    // below is still that of "abc", from "a" and "bc" in two updates.
    EXPECT_EQ(digest.updateWith(nullptr, 3), 0);
    EXPECT_EQ(digest.updateWithString(std::string("a")), 1);
    EXPECT_EQ(digest.updateWithString(std::string("bc")), 1);
    const std::uint8_t* bytes = digest.final();
    EXPECT_EQ(bytes[0], 0x90);
    EXPECT_EQ(bytes[15], 0x72);
    EXPECT_EQ(digest.description(), "900150983cd24fb0d6963f7d28e17f72");
    digest.reset();
    EXPECT_EQ(digest.description(), "'final' not called");
    EXPECT_EQ(digest.buffer()[0], 0);
}

TEST(MD5EncryptTest, TypedUpdatesFeedTheValuesBytesInMachineOrder) {
    MD5Encrypt typed;
    typed.updateWithInt(0x64636261);  // "abcd" on a little-endian machine
    typed.updateWithChar('e');
    typed.final();
    EXPECT_EQ(typed.description(), MD5Encrypt::md5WithString(std::string("abcde"))->description());

    // The base class has no algorithm behind it: an update reports 0, and final() gives a null
    // pointer that must not be read.
    MessageDigest none;
    EXPECT_EQ(none.updateWithLong(7), 0);
    EXPECT_EQ(none.final(), nullptr);
    EXPECT_EQ(none.bufferSize(), 0u);
}

TEST_F(Signing, FactorAndSignatureOfAFixedSecond) {
    platform::ScopedManualClock clock(1712345678.0);
    EXPECT_EQ(signer().getTimestamp(), "1712345678");
    // Character i of the rearranged time is the time's character permutation[i]:
    // permutation 7 3 0 2 9 4 6 1 5 8 over 1 7 1 2 3 4 5 6 7 8 gives 6 2 1 1 8 3 5 7 4 7.
    EXPECT_EQ(signer().conversionTimestamp("1712345678"), "6211835747");
    const std::string factor = "a8d13a05f7d93a8721cb72765ae0b6c2";  // MD5 of "6211835747"
    EXPECT_EQ(signer().generateEncryptionFactor(), factor);

    // Values in key order client, password, storeid, username, then the factor:
    // "iossecret99813800138000" + factor, reversed, the last five characters cut:
    // "2c6b0ea56727bc1278a39d7f50a31d8a00083100831899terc", whose MD5 is the signature.
    const Value params{{"username", "13800138000"}, {"password", "secret99"}, {"client", "ios"}, {"storeid", "8"}};
    // The joined text has 23 characters and the factor 32; 55 less the cut of 5 leaves 50. As the
    // cut falls on the end of the reversed text, it drops "iosse", the whole client value and the
    // first two letters of the password.
    EXPECT_EQ(signer().generateSignature(params, factor), "02bc79b2c31e4fe79dac85fc3fafad15");

    const Value signedParams = signer().encryptWithData(params);
    EXPECT_EQ(signedParams["encrypt"], factor);
    EXPECT_EQ(signedParams["sign"], "02bc79b2c31e4fe79dac85fc3fafad15");
    EXPECT_EQ(signedParams.size(), 6u);
    EXPECT_EQ(signedParams["username"], "13800138000");
}

TEST_F(Signing, RoundingSecondsAndTheSameSecondTwice) {
    platform::ScopedManualClock clock(1700000000.4);
    EXPECT_EQ(signer().getTimestamp(), "1700000000");
    // 1 7 0 0 0 0 0 0 0 0 rearranged: 0 0 1 0 0 0 0 7 0 0; its MD5 is the factor.
    EXPECT_EQ(signer().generateEncryptionFactor(), "55ec5ef5f0dd83df0c612acd29d360c7");
    const Value params{{"a", "1"}};
    // Within one second the result is repeatable: nothing random and no counter enters the factor
    // or the signature.
    EXPECT_EQ(signer().encryptWithData(params), signer().encryptWithData(params));
    clock->advanceSeconds(0.2);  // 1700000000.6 rounds to the next second
    EXPECT_EQ(signer().getTimestamp(), "1700000001");
    // Only the last digit of the time changed. Position 9 is fifth in the permutation, so the
    // digested text is now "0010100700" instead of "0010000700".
    EXPECT_NE(signer().generateEncryptionFactor(), "55ec5ef5f0dd83df0c612acd29d360c7");
}

TEST_F(Signing, EmptyDictionaryCallerFieldsAndKeyOrder) {
    platform::ScopedManualClock clock(1712345678.0);
    const std::string factor = "a8d13a05f7d93a8721cb72765ae0b6c2";
    // Over the factor alone: reversed and cut, "2c6b0ea56727bc1278a39d7f50a" is digested.
    const Value empty = signer().encryptWithData(Value::object());
    EXPECT_EQ(empty, (Value{{"sign", "cf8bcdcd24ab6e33c4d783f98b55c374"}, {"encrypt", factor}}));

    const Value withSign = signer().encryptWithData(Value{{"sign", "mine"}, {"x", "1"}});
    // A sign given by the caller is kept and not replaced by the computed one, while encrypt is
    // still added.
    EXPECT_EQ(withSign["sign"], "mine");
    EXPECT_EQ(withSign["encrypt"], factor);

    // "Z" sorts before "a": the values join as "zzzzzzaaaaaa", not "aaaaaazzzzzz" (the cut
    // takes the first five characters of the joined text, so the values are longer).
    const Value upperFirst{{"a", "aaaaaa"}, {"Z", "zzzzzz"}};
    // Key names are not digested, only the order they give the values, so k1 and k2 can spell out
    // the expected order. After the cut of five, "zaaaaaa" is left of one order and "azzzzzz" of
    // the other; values of one letter would be cut away entirely and both orders would sign alike.
    EXPECT_EQ(signer().generateSignature(upperFirst, factor),
              signer().generateSignature(Value{{"k1", "zzzzzz"}, {"k2", "aaaaaa"}}, factor));
    EXPECT_NE(signer().generateSignature(upperFirst, factor),
              signer().generateSignature(Value{{"k1", "aaaaaa"}, {"k2", "zzzzzz"}}, factor));
}

TEST_F(Signing, QueryTextInDictionaryOrder) {
    platform::ScopedManualClock clock(1712345678.0);
    const Value params{{"b", "2"}, {"a", "1 &"}};
    // The text keeps the order in which the dictionary was built, b before a, although the
    // signature sorts by key. Values go in unescaped: "1 &" brings its own "&", hence the two in a
    // row before sign.
    EXPECT_EQ(signer().encryptWithDataDictionary(params),
              "b=2&a=1 &&sign=" + signer().generateSignature(params, "a8d13a05f7d93a8721cb72765ae0b6c2") +
                  "&encrypt=a8d13a05f7d93a8721cb72765ae0b6c2");
}

TEST_F(Signing, NoSigningSettingsGiveEmptyFields) {
    ASSERT_TRUE(kqtest::writeAppSettings(path_, Value{{"storeId", "8"}, {"signingCut", 5}}));
    AppSettings::setFilePath(path_);
    EXPECT_FALSE(AppSettings::current()->signingConfigured());
    const Value out = signer().encryptWithData(Value{{"a", "1"}});
    // Both fields are expected as empty text, and signing ends without an error.
    EXPECT_EQ(out["encrypt"], "");
    EXPECT_EQ(out["sign"], "");
}

TEST_F(Signing, MalformedPermutationsAreNotUsed) {
    // In turn: a position short, 8 twice and 9 missing, one position too many, and a number
    // instead of text. The other settings stay complete, so the permutation alone decides the
    // result.
    for (const Value& perm : {Value("012345678"), Value("0123456788"), Value("01234567890"), Value(123)}) {
        Value values = kqtest::testAppSettings();
        values["signingPermutation"] = perm;
        ASSERT_TRUE(kqtest::writeAppSettings(path_, values));
        AppSettings::setFilePath(path_);
        EXPECT_FALSE(AppSettings::current()->signingConfigured()) << perm.dump();
    }
}

TEST(FormBody, AscendingKeysPercentEncodedListsAndDictionaries) {
    EXPECT_EQ(DownloadManager::formBody(Value{{"username", "13800138000"},
                                              {"password", "p@ss word&=+"},
                                              {"client", "ios"},
                                              {"storeid", "8"},
                                              {"sign", "s"},
                                              {"encrypt", "e"}}),
              "client=ios&encrypt=e&password=p%40ss%20word%26%3D%2B&sign=s&storeid=8&username=13800138000");
    // "%5B" and "%5D" are the brackets: a list repeats its key as list[], keeping its order, and a
    // dictionary writes d[x], d[y] with the inner keys sorted too. The number 12 is written as
    // text.
    EXPECT_EQ(DownloadManager::formBody(Value{{"n", 12}, {"list", {"a", "b"}}, {"d", {{"y", "2"}, {"x", "1"}}}}),
              "d%5Bx%5D=1&d%5By%5D=2&list%5B%5D=a&list%5B%5D=b&n=12");
    EXPECT_EQ(DownloadManager::formBody(Value{{"名", "值"}}), "%E5%90%8D=%E5%80%BC");
    EXPECT_EQ(DownloadManager::formBody(Value::object()), "");
}

TEST_F(Signing, AddressesPercentEncodeGetParameters) {
    // Root, path, act and op come first, then the parameters. Encoding keeps the "&" in "8&x=1 #"
    // from starting another parameter and the "#" from starting a fragment.
    EXPECT_EQ(DownloadManager::addressOf("mobile/index.php", "api_upgrade", "isnew_versions",
                                         Value{{"client", "ios"}, {"storeid", "8&x=1 #"}}),
              "https://shop.example/mobile/index.php?act=api_upgrade&op=isnew_versions&client=ios&storeid=8%26x%3D1%20%23");
    EXPECT_EQ(DownloadManager::addressOf("phoneapi/index.php", "store_up", "get_grade"),
              "https://shop.example/phoneapi/index.php?act=store_up&op=get_grade");
}

TEST(ServerRoot, HttpsExceptOnLoopback) {
    // Plain http passes only when the whole host is a loopback one: "127.0.0.1.evil.example"
    // merely begins like it. A user name before the host is refused even on loopback, and so is a
    // root without the final "/", to which paths are appended directly.
    const std::pair<const char*, bool> cases[] = {
        {"https://shop.example/", true},
        {"https://shop.example:8443/app/", true},
        {"http://127.0.0.1:8080/", true},
        {"http://localhost/", true},
        {"http://[::1]:9000/", true},
        {"http://shop.example/", false},
        {"http://127.0.0.1.evil.example/", false},
        {"http://user@127.0.0.1/", false},
        {"https://shop.example", false},  // no trailing "/"
        {"ftp://shop.example/", false},
        {"", false},
    };
    for (const auto& [root, accepted] : cases) EXPECT_EQ(AppSettings::isAcceptableServerRoot(root), accepted) << root;
    // A root that is not accepted reads as empty, so the plain http address never comes out of the
    // settings.
    EXPECT_EQ(AppSettings(Value{{"appServerRoot", "http://shop.example/"}}).serverRoot(), "");
}

}  // namespace
