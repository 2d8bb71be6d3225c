// The request layer's DES field cipher against vectors made with the openssl command line
// (des-ecb, PKCS#7 padding, the key's first 8 bytes, zero filled).
#include <gtest/gtest.h>

#include "api/transport/RequestManager.h"

namespace {

TEST(FieldCipher, EnciphersAsDesEcbAndDeciphersBack) {
    struct Case {
        const char* text;
        const char* key;
        const char* base64;
    } cases[] = {
        {"10086", "12345678", "raSKTCtVM/4="},
        {"12345678", "key", "sMKBOSHEVLqgfwZuGILEoQ=="},        // a whole padding block; a short key
        {"\xE4\xBC\x9A\xE5\x91\x98" "7", "longkey1longer", "LKvFIpQmx4k="},  // UTF-8; a long key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RequestManager::encrypt(c.text, 0, c.key), c.base64);
        EXPECT_EQ(RequestManager::encrypt(c.base64, 1, c.key), c.text);
    }
}

TEST(FieldCipher, RefusesWhatCannotBeDone) {
    EXPECT_FALSE(RequestManager::encrypt("10086", 0, ""));              // no key stored
    EXPECT_FALSE(RequestManager::encrypt("10086", 2, "12345678"));      // no such mode
    EXPECT_FALSE(RequestManager::encrypt("raSKTCtVM/4=", 1, "87654321"));  // padding does not check
    EXPECT_FALSE(RequestManager::encrypt("raSKTC", 1, "12345678"));     // not whole blocks
    EXPECT_EQ(RequestManager::encrypt("", 0, "12345678").value_or("").size(), 12u);  // one padding block
}

}  // namespace
