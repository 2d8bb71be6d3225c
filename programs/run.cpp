// The client's main program. Until sign-in exists it shows, live, what the client does on this
// machine: its configuration, error texts, ciphers, message JSON and time texts.
#include <cstdio>
#include <string>

#include "ChatService/KQChatManager/internal/KQMessageEnvelope.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "Utility/Category/NSDate+KQCategory.h"
#include "Utility/Category/NSString+KQEncryption.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "Utility/utils/KQUsernameConverter.h"
#include "platform/i18n/Date.h"

namespace {

void section(const char* title) { std::printf("\n== %s\n", title); }

std::string orNone(const std::optional<std::string>& s) { return s ? *s : "(none)"; }

}  // namespace

int main() {
    std::printf("TessaVo messaging client\n");

    section("Configuration (SDKConfig.plist, deciphered in memory)");
    auto config = KQSDKConfigModel::shareSDKConfig();
    std::printf("version %s, chat domain %s, group domain %s\n", orNone(config->sdkVersion()).c_str(),
                orNone(config->chatDomain()).c_str(), orNone(config->groupDomain()).c_str());
    std::printf("IM %s:%lld, REST %s, resolver %s\n", orNone(config->imAddress()).c_str(),
                static_cast<long long>(config->imPort()), orNone(config->apiAddress()).c_str(),
                orNone(config->dnsAddress()).c_str());

    section("Error texts");
    for (auto [code, key] : {std::pair{1002, "KQErrorNotLogin"}, {1003, "KQErrorServerNotReachable"},
                             {1004, "KQErrorServerTimeout"}, {1009, "KQErrorTooManyOperations_LoggingIn"}}) {
        auto error = KQError::errorWithCodeAndKey(code, key);
        std::printf("%lld %s\n", static_cast<long long>(error->errorCode()), error->description().c_str());
    }

    section("Built-in cipher (AES-256-ECB + Base64)");
    const std::string plain = "你好, TessaVo";
    const std::string sealed = KQAES256Base64Encrypt(plain);
    std::printf("%s -> %s -> %s\n", plain.c_str(), sealed.c_str(), orNone(KQAES256Base64Decrypt(sealed)).c_str());

    section("Names and JIDs");
    KQUsernameConverter converter;
    const std::string jid = converter.username2Key("13800138000", nullptr);
    std::printf("13800138000 -> %s -> %s\n", jid.c_str(), converter.key2Username(jid, nullptr).c_str());

    section("A text message on the wire");
    auto body = KQTextMessageBody::initWithChatObject(KQChatText::initWithText("晚上一起吃饭吗?"));
    auto message = KQMessage::initWithReceiver(std::string("13900139000"), std::string("13800138000"), {body});
    std::printf("id %s\n%s\n", orNone(message->messageId()).c_str(),
                orNone(KQMessageEnvelope::rawString(*message, "")).c_str());

    section("Time texts");
    const auto now = platform::Date::now();
    for (double ago : {30.0, 90.0, 7200.0, 3 * 86400.0}) {
        std::printf("%8.0f s ago: %s | %s\n", ago, kq_timeIntervalDescription(now.dateByAddingTimeInterval(-ago)).c_str(),
                    kq_formattedDateDescription(now.dateByAddingTimeInterval(-ago)).c_str());
    }

    std::printf("\nSign-in, messaging, groups, calls and the app come next.\n");
    return 0;
}
