#pragma once
// What the file store answers to an upload: "uri" and the last element of "entities" with its
// "uuid" and "share-secret". The remote path is "<uri>/<uuid>".
#include <optional>
#include <string>

#include "platform/Value.h"

struct KQUploadReply {
    std::string uuid;
    std::string remotePath;
    std::string secret;

    // nullopt when the reply is missing or not of that shape (an empty reply stores nothing).
    static std::optional<KQUploadReply> fromReply(const std::optional<platform::Value>& reply);
};
