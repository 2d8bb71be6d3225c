// Fuzz target for the file store's answer to an upload: the input parsed as JSON and read as
// an upload reply. A reply that is read names the remote path "<uri>/<uuid>".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ChatService/KQChatManager/internal/KQUploadReply.h"
#include "platform/Value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto reply = platform::parseJSON(text);
    const auto stored = KQUploadReply::fromReply(reply);
    if (!stored) return 0;
    const std::string& uri = (*reply)["uri"].get_ref<const std::string&>();
    const std::string tail = "/" + stored->uuid;
    if (stored->remotePath.compare(0, uri.size(), uri) != 0 || stored->remotePath.size() != uri.size() + tail.size() ||
        stored->remotePath.compare(uri.size(), tail.size(), tail) != 0) {
        std::fprintf(stderr, "remote path %s is not uri + / + uuid\n", stored->remotePath.c_str());
        std::abort();
    }
    return 0;
}
