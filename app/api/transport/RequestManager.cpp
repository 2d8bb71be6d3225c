/*
 * Sends the account requests signed and the phone requests with the member's or user's id
 * enciphered, all through DownloadManager. Signed forms pass through sendSigned and then
 * sendParsed; getUser and getAccount enter at sendParsed, and call goes through sendCall. Replies
 * arrive as parsed JSON or nullopt, except that sendCall and getCallIP hand over the raw
 * DownloadReply. Settings and the cipher key are read afresh for each request, and when one that
 * is needed is missing nothing is sent.
 */
#include "api/transport/RequestManager.h"

#include <openssl/des.h>

#include <cstring>
#include <vector>

#include "Utility/utils/KQBase64Codec.h"
#include "platform/foundation/UTF16.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPRequest.h"

#include "platform/NeverDestroyed.h"
#include "platform/dispatch/DispatchQueue.h"
#include "base/AppSettings.h"
#include "api/transport/DownloadManager.h"
#include "api/transport/EncryptionAlgorithmGI.h"

std::shared_ptr<RequestManager> RequestManager::shareInstance() {
    static platform::NeverDestroyed<std::shared_ptr<RequestManager>> instance(std::make_shared<RequestManager>());
    return *instance;
}

// A value means only that the body was JSON. A refusal the server words as JSON arrives as a value
// too, so callers must look inside it.
std::optional<platform::Value> RequestManager::parsedReply(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return platform::parseJSON(*text);
}

void RequestManager::login(const std::string& username, const std::string& password, Completion completion) {
    const platform::Value params{{"username", username},
                                 {"password", password},
                                 {"client", "ios"},
                                 {"storeid", AppSettings::current()->storeId()}};
    sendSigned(kLoginPath, params, std::move(completion));
}

// The confirmation field repeats the same password, so a mismatch between two typed entries has to
// be caught before this call.
void RequestManager::registerUser(const std::string& username, const std::string& password,
                                  const std::string& invitePeople, const std::string& /*email*/,
                                  Completion completion) {
    const platform::Value params{{"username", username},
                                 {"password", password},
                                 {"password_confirm", password},
                                 {"invitername", invitePeople},
                                 {"storeid", AppSettings::current()->storeId()}};
    sendSigned(kRegisterPath, params, std::move(completion));
}

// All five fields enter the signature, in key order: code, membername, resetpwd, storeid, zone.
// Renaming a field can therefore change the digest as well as the form.
void RequestManager::resetPassword(const std::string& membername, const std::string& password,
                                   const std::string& zone, const std::string& code, Completion completion) {
    const platform::Value params{{"membername", membername},
                                 {"resetpwd", password},
                                 {"storeid", AppSettings::current()->storeId()},
                                 {"zone", zone},
                                 {"code", code}};
    sendSigned(kResetPasswordPath, params, std::move(completion));
}

void RequestManager::sendSigned(const char* path, const platform::Value& params, Completion completion) {
    if (!AppSettings::current()->signingConfigured()) {
        // The completion is queued, so it runs after this call has returned, just as it does for a
        // real reply.
        platform::DispatchQueue::main()->async([completion] { completion(std::nullopt); });
        return;
    }
    // Signing happens right before sending because the factor carries the current second. formBody
    // later sorts sign and encrypt in among the other fields.
    sendParsed(path, EncryptionAlgorithmGI::defaultAlgorithm()->encryptWithData(params), std::move(completion));
}

void RequestManager::sendParsed(const char* path, const platform::Value& params, Completion completion) {
    // The reply already comes on the main queue, so no further hop is needed. The failure text is
    // dropped here; callers who need it must use DownloadManager directly.
    DownloadManager::shareInstance()->requestData(
        path, params, [completion](const DownloadReply& reply) { completion(parsedReply(reply.text)); });
}

// An empty stored key ends like a missing one, because encrypt refuses it with nullopt.
std::optional<std::string> RequestManager::encipheredWithStoredKey(const std::string& text) {
    const auto key = platform::UserDefaults::standardUserDefaults().stringForKey(kDesKeyDefault);
    if (!key) return std::nullopt;
    return encrypt(text, 0, *key);
}

// Only the user id is enciphered; the login status travels as given.
void RequestManager::getUser(const std::string& loginStatus, const std::string& userId, Completion completion) {
    const auto enciphered = encipheredWithStoredKey(userId);
    if (!enciphered) {
        platform::DispatchQueue::main()->async([completion] { completion(std::nullopt); });
        return;
    }
    sendParsed(kGetUserPath, platform::Value{{"login_status", loginStatus}, {"user_id", *enciphered}},
               std::move(completion));
}

void RequestManager::getAccount(Completion completion) {
    sendParsed(kGetAccountPath, platform::Value::object(), std::move(completion));
}

void RequestManager::call(const std::string& memberId, const std::string& caller, const std::string& called,
                          Completion completion) {
    const bool sent = sendCall(memberId, caller, called,
                               [completion](const DownloadReply& reply) { completion(parsedReply(reply.text)); });
    // sendCall does not run its completion when it returns false, so this is the only report in
    // that case and the completion still runs once.
    if (!sent) platform::DispatchQueue::main()->async([completion] { completion(std::nullopt); });
}

bool RequestManager::sendCall(const std::string& memberId, const std::string& caller, const std::string& called,
                              DownloadManager::Completion completion) {
    const auto enciphered = encipheredWithStoredKey(memberId);
    if (!enciphered) return false;
    DownloadManager::shareInstance()->requestData(
        kMemberCallPath,
        platform::Value{{"login_status", "1"}, {"member_id", *enciphered}, {"caller", caller}, {"called", called}},
        std::move(completion));
    return true;
}

// Root and path are joined without a separator, so the root must bring its own trailing slash.
std::string RequestManager::callIPAddress() {
    const auto settings = AppSettings::current();
    const auto root = settings->text("callProviderRoot");
    const auto account = settings->text("callProviderAccountId");
    if (root && AppSettings::isAcceptableServerRoot(*root) && account && !account->empty())
        return *root + kCallIPPath + "?ID=" + platform::net::HTTPRequest::percentEncode(*account);
    return "";
}

void RequestManager::getCallIP(DownloadManager::Completion completion) {
    // The id travels in the address and the POST body is empty. An empty address needs no check
    // here, since DownloadManager reports it as a failure.
    DownloadManager::post(callIPAddress(), {}, std::move(completion));
}

std::optional<std::string> RequestManager::encrypt(const std::string& text, int encryptOrDecrypt,
                                                   const std::string& key) {
    if (key.empty() || (encryptOrDecrypt != 0 && encryptOrDecrypt != 1)) return std::nullopt;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Zero-initialised, so a key shorter than 8 bytes is filled up with zeros; bytes past the
    // eighth are ignored.
    DES_cblock keyBlock{};
    std::memcpy(keyBlock, key.data(), std::min<std::size_t>(key.size(), sizeof keyBlock));
    DES_key_schedule schedule;
    // The unchecked form takes any 8 bytes. The checked one refuses keys without odd parity, which
    // ordinary text keys seldom have.
    DES_set_key_unchecked(&keyBlock, &schedule);
    // Works in place, one independent block at a time. The length must be a multiple of 8, or the
    // last copy would run past the end; the padding ensures this for mode 0 and the size test for
    // mode 1.
    const auto crypt = [&](std::vector<unsigned char>& bytes, int mode) {
        for (std::size_t at = 0; at < bytes.size(); at += 8) {
            DES_cblock block;
            std::memcpy(block, bytes.data() + at, 8);
            DES_ecb_encrypt(&block, reinterpret_cast<DES_cblock*>(bytes.data() + at), &schedule, mode);
        }
    };
    if (encryptOrDecrypt == 0) {
        // PKCS#7: the smallest multiple of 8 greater than the input.
        const std::size_t padded = (text.size() / 8 + 1) * 8;
        std::vector<unsigned char> bytes(text.begin(), text.end());
        // Each added byte holds the number of bytes added: 5 bytes of text get three bytes of
        // value 3, and 8 bytes get a whole block of eight 8s. Padding is thus present even for
        // empty text, and deciphering can remove it without ambiguity.
        bytes.resize(padded, static_cast<unsigned char>(padded - text.size()));
        crypt(bytes, DES_ENCRYPT);
        std::string out(KQBase64Codec::encodedLength(bytes.size(), 0), '\0');
        // The buffer is allocated at the computed length, then trimmed to where encode stopped
        // writing.
        out.resize(KQBase64Codec::encode(bytes.data(), bytes.size(), 0, out.data()) - out.data());
        return out;
    }
    KQBase64Codec codec;
    std::vector<unsigned char> bytes(KQBase64Codec::decodedCapacity(text.size()));
    std::size_t n = codec.decode(text.data(), text.size(), bytes.data());
    // finish writes behind what decode produced, so its count must be added before the buffer is
    // trimmed.
    n += codec.finish(bytes.data() + n);
    bytes.resize(n);
    // Also keeps the last-byte read below from touching an empty buffer.
    if (bytes.empty() || bytes.size() % 8 != 0) return std::nullopt;
    crypt(bytes, DES_DECRYPT);
    const unsigned pad = bytes.back();
    // The range is checked before the loop so that the start index cannot fall below zero; a last
    // byte of 3 means the final three bytes must all be 3.
    if (pad == 0 || pad > 8) return std::nullopt;
    for (std::size_t i = bytes.size() - pad; i < bytes.size(); ++i)
        if (bytes[i] != pad) return std::nullopt;
    std::string out(bytes.begin(), bytes.end() - pad);
    // A wrong key can leave valid padding by chance; this turns away such results when they are
    // not text.
    if (!platform::isValidUTF8(out)) return std::nullopt;
    return out;
#pragma GCC diagnostic pop
}
