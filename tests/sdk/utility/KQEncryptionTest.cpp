// Base64, AES-256-ECB and MD5 helpers on bytes and texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Utility/Category/NSData+KQEncryption.h"
#include "Utility/Category/NSString+KQEncryption.h"

namespace {

using platform::Data;

Data bytes(std::string_view s) { return Data(s.begin(), s.end()); }

Data fromHex(std::string_view hex) {
    Data out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

Data sequentialKey() {
    Data key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    return key;
}

// RFC 4648 section 10.
struct Rfc4648Case {
    const char* plain;
    const char* base64;
};
const Rfc4648Case kRfc4648[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesAndDecodesTheRfc4648Vectors) {
    for (const auto& c : kRfc4648) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(kq_base64EncodedString(bytes(c.plain)), c.base64);
        EXPECT_EQ(kq_base64EncodedString(std::string_view(c.plain)), c.base64);
        const auto decoded = kq_dataWithBase64EncodedString(c.base64);
        if (*c.plain == '\0') {
            EXPECT_FALSE(decoded.has_value());
        } else {
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(*decoded, bytes(c.plain));
        }
    }
}

TEST(Base64, RoundTripsEveryByteValueWithAndWithoutWrapping) {
    Data all(256 * 3 + 1);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    for (std::size_t width : {0u, 4u, 64u, 76u}) {
        SCOPED_TRACE(width);
        const std::string text = kq_base64EncodedStringWithWrapWidth(all, width);
        const auto back = kq_dataWithBase64EncodedString(text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, all);
    }
}

TEST(Base64, WrapsWholeGroupLinesWithCRLF) {
    const std::string line57 = "The quick brown fox jumps over the lazy dog, 0123456789!?";
    const std::string encoded57 = "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZywgMDEyMzQ1Njc4OSE/";
    struct Case {
        std::string plain;
        std::size_t width;
        std::string expected;
    };
    const Case cases[] = {
        // A break also follows whole-group output ending exactly at a line end.
        {line57, 76, encoded57 + "\r\n"},
        // The padded remainder goes on a line of its own, without a break after it.
        {line57 + "#", 76, encoded57 + "\r\nIw=="},
        // Widths round down to a multiple of 4: 6 behaves as 4, 3 as no wrapping.
        {"foobar", 6, "Zm9v\r\nYmFy\r\n"},
        {"foobar", 4, "Zm9v\r\nYmFy\r\n"},
        {"fooba", 4, "Zm9v\r\nYmE="},
        {"foobar", 3, "Zm9vYmFy"},
        {"f", 4, "Zg=="},
        {"foobarfoobar", 8, "Zm9vYmFy\r\nZm9vYmFy\r\n"},
        {"", 76, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain + " / " + std::to_string(c.width));
        EXPECT_EQ(kq_base64EncodedStringWithWrapWidth(bytes(c.plain), c.width), c.expected);
        EXPECT_EQ(kq_base64EncodedStringWithWrapWidth(std::string_view(c.plain), c.width), c.expected);
    }
}

TEST(Base64, DecodingSkipsEverythingOutsideTheAlphabet) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"Zm9v\r\nYmFy\r\n", "foobar"},
        {" Z m9v\tYm-F_y ", "foobar"},
        {"Zm9v\xE2\x82\xAC YmFy", "foobar"},  // a non-ASCII character between groups
        {"Zm9v*Ym=Fy", "foobar"},
        {"Zg", "f"},                           // two characters without padding: one byte
        {"Zm8", "fo"},
        {"Zm9vY", "foo"},                      // one left-over character gives nothing
        {"====", std::nullopt},
        {"", std::nullopt},
        {"Z", std::nullopt},
        {"-_ \r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto decoded = kq_dataWithBase64EncodedString(c.text);
        ASSERT_EQ(decoded.has_value(), c.expected.has_value());
        if (decoded) {
            EXPECT_EQ(*decoded, bytes(*c.expected));
        }
        EXPECT_EQ(kq_base64DecodedData(c.text), decoded);
    }
}

TEST(Base64, TextFormsReadUTF8) {
    EXPECT_EQ(kq_base64EncodedString("中文"), "5Lit5paH");
    EXPECT_EQ(kq_stringWithBase64EncodedString("5Lit5paH"), std::optional<std::string>("中文"));
    EXPECT_EQ(kq_base64DecodedString("5Lit\r\n5paH"), std::optional<std::string>("中文"));
    // 0xFF and a lone continuation byte are not UTF-8; nothing decodes from "" or "==".
    for (const char* notText : {"/w==", "gA==", "", "=="}) {
        SCOPED_TRACE(notText);
        EXPECT_FALSE(kq_stringWithBase64EncodedString(notText).has_value());
        EXPECT_FALSE(kq_base64DecodedString(notText).has_value());
    }
}

TEST(AES256, CipherLengthIsTheNextWholeBlock) {
    const Data key = sequentialKey();
    for (auto [plainLength, cipherLength] : {std::pair{0u, 16u}, {1u, 16u}, {15u, 16u}, {16u, 32u}, {17u, 32u}, {1000u, 1008u}}) {
        SCOPED_TRACE(plainLength);
        Data plain(plainLength);
        for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(255 - i);
        const auto cipher = KQAES256EncryptWithKey(plain, key);
        ASSERT_TRUE(cipher.has_value());
        EXPECT_EQ(cipher->size(), cipherLength);
        EXPECT_EQ(KQAES256EncryptWithKey(plain, key), cipher);  // no IV, no salt
        EXPECT_EQ(KQAES256DecryptWithKey(*cipher, key), std::optional<Data>(plain));
    }
}

TEST(AES256, MatchesKnownAnswers) {
    const Data key = sequentialKey();
    struct Case {
        Data plain;
        const char* cipherHex;
    };
    const Case cases[] = {
        // FIPS-197 C.3 block, then the full padding block.
        {fromHex("00112233445566778899aabbccddeeff"),
         "8ea2b7ca516745bfeafc49904b496089" "9f3b7504926f8bd36e3118e903a4cd4a"},
        // Computed with `openssl enc -aes-256-ecb`.
        {Data{}, "9f3b7504926f8bd36e3118e903a4cd4a"},
        {bytes("The quick brown fox jumps over the lazy dog"),
         "bce46469e2f7ab6b7ea767bd3252529afc8479b8d96cc17664e5f0b76b9550ea"
         "96c5a7d26b0c9efd694a096a46971a46"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cipherHex);
        EXPECT_EQ(KQAES256EncryptWithKey(c.plain, key), std::optional<Data>(fromHex(c.cipherHex)));
        EXPECT_EQ(KQAES256DecryptWithKey(fromHex(c.cipherHex), key), std::optional<Data>(c.plain));
    }
}

TEST(AES256, RejectsBadCipherTextsAndShortKeys) {
    const Data key = sequentialKey();
    const Data cipher = *KQAES256EncryptWithKey(bytes("attack at dawn"), key);

    // Lengths that are not a positive multiple of the block.
    EXPECT_FALSE(KQAES256DecryptWithKey(Data(15, 0x41), key).has_value());
    EXPECT_FALSE(KQAES256DecryptWithKey(Data{}, key).has_value());
    EXPECT_FALSE(KQAES256DecryptWithKey(Data(cipher.begin(), cipher.end() - 1), key).has_value());

    // Another key: PKCS#7 almost always rejects the padding; when it happens to pass, the
    // bytes still differ.
    Data otherKey = key;
    otherKey[0] ^= 0x80;
    const auto wrong = KQAES256DecryptWithKey(cipher, otherKey);
    EXPECT_TRUE(!wrong || *wrong != bytes("attack at dawn"));
    // This pair is one of the common cases: the last block's padding does not check out.
    EXPECT_FALSE(wrong.has_value());

    // Only the first 32 bytes of the key count; fewer than 32 fail instead of reading past it.
    Data longKey = key;
    longKey.insert(longKey.end(), {1, 2, 3});
    EXPECT_EQ(KQAES256EncryptWithKey(bytes("attack at dawn"), longKey), std::optional<Data>(cipher));
    const Data shortKey(key.begin(), key.begin() + 31);
    EXPECT_FALSE(KQAES256EncryptWithKey(bytes("attack at dawn"), shortKey).has_value());
    EXPECT_FALSE(KQAES256DecryptWithKey(cipher, shortKey).has_value());
}

TEST(AES256, TextFormsUseOneLineBase64AndDropTrailingZeros) {
    const Data key = sequentialKey();
    struct Case {
        std::string text;
        std::optional<std::string> back;
    };
    const Case cases[] = {
        {"hello", "hello"},
        {"中文 and more text than one block holds", "中文 and more text than one block holds"},
        {"", ""},
        {std::string("abc\0\0", 5), "abc"},
        {std::string("\0\0", 2), ""},
        {"\xFF\xFE not UTF-8", std::nullopt},
        {"a run of ASCII longer than a word, then 中文", "a run of ASCII longer than a word, then 中文"},
        {"a run of ASCII longer than a word, then \xC3 cut", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string base64 = KQAES256Base64EncryptWithKey(c.text, key);
        EXPECT_EQ(base64.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(kq_dataWithBase64EncodedString(base64),
                  KQAES256EncryptWithKey(Data(c.text.begin(), c.text.end()), key));
        EXPECT_EQ(KQAES256Base64DecryptWithKey(base64, key), c.back);
    }
    EXPECT_EQ(KQAES256Base64EncryptWithKey("", key), "nzt1BJJvi9NuMRjpA6TNSg==");

    // Nothing decodes, or the cipher fails: the empty text.
    EXPECT_EQ(KQAES256Base64DecryptWithKey("!!!", key), std::optional<std::string>(""));
    EXPECT_EQ(KQAES256Base64DecryptWithKey("QUJD", key), std::optional<std::string>(""));
    // Enciphering with a short key fails: the empty text.
    EXPECT_EQ(KQAES256Base64EncryptWithKey("hello", Data(8, 1)), "");
}

TEST(AES256, LongTextsStreamThroughTheSameBytesAsTheDataForms) {
    const Data key = sequentialKey();
    // Longer than several internal slices, with a length that is no multiple of 3 or 16.
    std::string text;
    for (int i = 0; i < 10'000; ++i) text += "payload 中文 \xF0\x9F\x98\x80 ";  // 20 bytes
    text += "xyz";

    const auto cipher = KQAES256EncryptWithKey(Data(text.begin(), text.end()), key);
    ASSERT_TRUE(cipher.has_value());
    const std::string base64 = KQAES256Base64EncryptWithKey(text, key);
    EXPECT_EQ(base64, kq_base64EncodedString(*cipher));
    EXPECT_EQ(KQAES256Base64DecryptWithKey(base64, key), std::optional<std::string>(text));
    // Line breaks every 76 characters put partial groups at every internal slice boundary.
    EXPECT_EQ(KQAES256Base64DecryptWithKey(kq_base64EncodedStringWithWrapWidth(*cipher, 76), key),
              std::optional<std::string>(text));
    // One cipher byte lost: not whole blocks any more.
    EXPECT_EQ(KQAES256Base64DecryptWithKey(base64.substr(0, base64.size() - 4), key), std::optional<std::string>(""));
}

TEST(MD5, MatchesRfc1321Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& [plain, hex] : cases) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(KQMD5HexDigest(bytes(plain)), hex);
        EXPECT_EQ(KQMD5Digest(bytes(plain)), fromHex(hex));
        // The text form takes Base64 and digests the bytes it decodes to.
        const std::string base64 = kq_base64EncodedString(bytes(plain));
        if (*plain == '\0') {
            EXPECT_FALSE(KQMD5HexDigest(base64).has_value());
        } else {
            EXPECT_EQ(KQMD5HexDigest(base64), std::optional<std::string>(hex));
        }
    }
}

}  // namespace
