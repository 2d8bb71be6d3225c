#pragma once
// Pieces the body codecs share: optional keys, sizes, download states, the last component of
// a URL, and where a received attachment may be kept.
#include <cstdint>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/internal/KQMessageBodyCodec.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "platform/media/CGGeometry.h"

namespace KQBodyCodecParts {

// The key only when the value is there (put "" too, unlike putIfNotEmpty).
void putIfSet(platform::Value& o, const char* key, const std::optional<std::string>& v);
void putIfNotEmpty(platform::Value& o, const char* key, const std::optional<std::string>& v);
// An object {"<w>": width, "<h>": height} with integral sizes written without a fraction.
platform::Value sizeObject(platform::CGSize size, const char* w = "width", const char* h = "height");
// That object read back; zero when missing.
platform::CGSize readSize(const platform::Value& d, const char* key, const char* w = "width",
                          const char* h = "height");
// A stored download state.
KQAttachmentDownloadStatus status(const platform::Value& d, const char* key);
std::optional<std::string> lastComponent(const std::optional<std::string>& path);
// A path inside the chatter's folder for a file named by a peer; nullopt when the folder is
// not available or the name would leave it.
std::optional<std::string> fileInFolder(const std::optional<std::string>& folder, const std::string& name);
// A stored object starting with its "messageBodyType".
platform::Value typed(KQMessageBodyType type);

// The codec of each type (one source each).
const KQMessageBodyCodec& textCodec();
const KQMessageBodyCodec& imageCodec();
const KQMessageBodyCodec& videoCodec();
const KQMessageBodyCodec& locationCodec();
const KQMessageBodyCodec& voiceCodec();
const KQMessageBodyCodec& fileCodec();
const KQMessageBodyCodec& commandCodec();

}  // namespace KQBodyCodecParts

namespace KQBodyCodecParts {

// What every received attachment gets: its URL, the uuid it names, the secret and a pending
// download.
template <class Body>
void finishReceivedAttachment(Body& body, const platform::Value& d, const std::optional<std::string>& url) {
    body.setRemotePath(url);
    body.setUuid(lastComponent(url));
    body.setAttachmentDownloadStatus(KQAttachmentDownloadPending);
    body.setSecretKey(KQModelJSON::stringValue(d, "secret").value_or(""));
}

}  // namespace KQBodyCodecParts
