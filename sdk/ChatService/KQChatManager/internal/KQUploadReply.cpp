/*
 * Turns the file store's JSON answer into the fields of an upload, refusing a reply without a
 * usable "uri" or entity.
 */
#include "ChatService/KQChatManager/internal/KQUploadReply.h"

std::optional<KQUploadReply> KQUploadReply::fromReply(const std::optional<platform::Value>& reply) {
    if (!reply || !reply->is_object()) return std::nullopt;
    auto uri = reply->find("uri");
    auto entities = reply->find("entities");
    // The order matters: each iterator is compared with end() before it is read, and back() is
    // reached only on a non-empty array.
    if (uri == reply->end() || !uri->is_string() || entities == reply->end() || !entities->is_array() ||
        entities->empty() || !entities->back().is_object())
        return std::nullopt;
    const platform::Value& entity = entities->back();
    auto text = [&](const char* key) {
        auto it = entity.find(key);
        return it != entity.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    KQUploadReply stored{text("uuid"), "", text("share-secret")};
    stored.remotePath = uri->get<std::string>() + "/" + stored.uuid;
    return stored;
}
