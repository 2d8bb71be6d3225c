#pragma once
// The app's settings file with test values, written where a test asks: the signing
// permutation and cut that the app and the app server share, the store id and the app key.
#include <string>

#include "platform/Value.h"
#include "platform/foundation/PropertyList.h"
#include "platform/services/AlipayOrderSignature.h"

namespace kqtest {

inline constexpr const char* kTestSigningPermutation = "7302946158";
inline constexpr int kTestSigningCut = 5;
inline constexpr const char* kTestStoreId = "8";
inline constexpr const char* kTestMessagingAppKey = "tessavo#demo";
// The card-password key the app and the app server share (its deployed value) and the key the
// payment service stand-in signs its notices with.
inline constexpr const char* kTestCardPasswordKey = "RVNHPAEXOBZU";
inline constexpr const char* kTestMerchantKey = "test-merchant-key";

// The merchant's Alipay key pair, made once per test program: the app server signs with the
// private half, the payment stand-in checks with the public half.
inline const platform::services::AlipayKeyPair& testAlipayKeys() {
    static const platform::services::AlipayKeyPair keys =
        platform::services::AlipayOrderSignature::makeKeyPair().value_or(platform::services::AlipayKeyPair{});
    return keys;
}

inline platform::Value testAppSettings(const std::string& serverRoot = "") {
    platform::Value values{{"signingPermutation", kTestSigningPermutation},
                           {"signingCut", kTestSigningCut},
                           {"storeId", kTestStoreId},
                           {"messagingAppKey", kTestMessagingAppKey},
                           {"cardPasswordKey", kTestCardPasswordKey},
                           {"paymentMerchantKey", kTestMerchantKey},
                           {"alipayPrivateKey", testAlipayKeys().privatePem},
                           {"alipayPublicKey", testAlipayKeys().publicPem}};
    if (!serverRoot.empty()) values["appServerRoot"] = serverRoot;
    return values;
}

inline bool writeAppSettings(const std::string& path, const platform::Value& values) {
    return platform::PropertyList::writeFile(path, values);
}

}  // namespace kqtest
