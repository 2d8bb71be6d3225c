// The default cryptor over the bundled built-in key: lengths, failures, determinism, known
// answers, the text forms, and attachments enciphered and deciphered as files.
#include <gtest/gtest.h>

#include "ChatService/KQChatManager/types/KQChatCryptor.h"
#include "ChatService/KQChatManager/types/KQChatImageOptions.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "sdk/model/ModelFixtures.h"
#include "Utility/Category/NSData+KQEncryption.h"
#include "platform/foundation/FileIO.h"

namespace {

// Takes byte buffers and strings through the cryptor and back, comparing the results with fixed
// sizes, a fixed hex answer and the original input. Byte calls report failure as an empty
// optional, text calls as an empty string, and the tests rely on that difference. Each cryptor
// test builds its own KQChatCryptor, so no cryptor is shared between tests. The last test covers
// the image options' stored quality.
class CryptorTest : public modeltest::ModelTest {};

std::string hex(const platform::Data& data) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST_F(CryptorTest, LengthsAndFailures) {
    KQChatCryptor cryptor;
    ASSERT_EQ(cryptor.defaultKey().size(), 32u);
    // PKCS#7 adds 1 to 16 bytes, so the output is (n / 16 + 1) * 16: 15 bytes give 16, 16 give 32,
    // and 1000 give 63 * 16 = 1008.
    struct Case {
        std::size_t in, out;
    } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {1000, 1008}};
    for (const auto& c : cases) {
        platform::Data plain(c.in, 0x5a);
        auto cipher = cryptor.encryptData(plain, {});
        ASSERT_TRUE(cipher);
        EXPECT_EQ(cipher->size(), c.out) << c.in;
        EXPECT_EQ(cryptor.decryptData(*cipher, {}), plain);
        EXPECT_EQ(cryptor.encryptData(plain, {}), cipher) << "same input, same output";
    }
    // 15 bytes are not a whole number of 16-byte blocks, so there is nothing to decipher.
    EXPECT_FALSE(cryptor.decryptData(platform::Data(15, 1), {}));
    // Cipher text made under another key does not check out.
    auto foreign = KQAES256EncryptWithKey(platform::dataFromString("hello"), platform::Data(32, 7));
    auto decoded = cryptor.decryptData(*foreign, {});
    // Under the wrong key the last byte can still look like valid padding by chance, so both no
    // result and a wrong result pass.
    EXPECT_TRUE(!decoded || *decoded != platform::dataFromString("hello"));
}

TEST_F(CryptorTest, KnownAnswers) {
    KQChatCryptor cryptor;
    // Computed independently with a command-line AES-256-ECB (PKCS#7) over the bundled key.
    EXPECT_EQ(hex(*cryptor.encryptData({}, {})), "e1bf461e849cfd531b49dcf370835446");
}

TEST_F(CryptorTest, TextForms) {
    KQChatCryptor cryptor;
    const std::string text = "你好, TessaVo";
    const std::string base64 = cryptor.encryptString(text, {});
    EXPECT_FALSE(base64.empty());
    EXPECT_EQ(cryptor.decryptString(base64, {}), text);
    // The explicit length 5 keeps both NUL bytes in the input; without it the string would end at
    // "abc" already. They are gone after the round trip.
    EXPECT_EQ(cryptor.decryptString(cryptor.encryptString(std::string("abc\0\0", 5), {}), {}), "abc");
    // "AAAA" is valid base64 but decodes to three bytes, less than one block.
    EXPECT_EQ(cryptor.decryptString("AAAA", {}), "");
    EXPECT_EQ(cryptor.decryptString("", {}), "");
}

TEST_F(CryptorTest, AttachmentFileRoundTrip) {
    // The chat manager enciphers all bytes of an attachment and deciphers a downloaded copy.
    const std::string path = scratch() + "/photo.jpg";
    modeltest::writeJPEG(path, 200, 100);
    auto original = platform::readFileData(path);
    ASSERT_TRUE(original);
    KQChatCryptor cryptor;
    auto message = KQMessage::initWithReceiver("bob", {});
    auto cipher = cryptor.encryptData(*original, {message});
    ASSERT_TRUE(cipher);
    EXPECT_NE(*cipher, *original);
    const std::string downloaded = scratch() + "/download";
    ASSERT_TRUE(platform::writeFileAtomically(downloaded, *cipher));
    auto plain = cryptor.decryptData(*platform::readFileData(downloaded), {message});
    // Both sides are optionals and original is known to hold a value, so a failed decipher cannot
    // pass as equal.
    EXPECT_EQ(plain, original);
}

TEST(ChatImageOptions, QualityStartsAtZero) {
    KQChatImageOptions options;
    EXPECT_EQ(options.compressionQuality(), 0.0);
    options.setCompressionQuality(0.7);
    // The exact comparison holds only while the value is kept as a double; a float in between
    // would change 0.7.
    EXPECT_EQ(options.compressionQuality(), 0.7);
}

}  // namespace
