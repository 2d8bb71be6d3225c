/*
 * Finds the codec for a body type or wire tag in one fixed table, and supplies the small JSON and
 * path helpers that codecs share. Both lookups scan the same table, so a codec listed there can be
 * found either way.
 */
#include "ChatService/KQChatManager/internal/KQMessageBodyCodec.h"

#include <array>

#include "ChatService/KQChatManager/internal/KQBodyCodecParts.h"

namespace {

// A new body type must be added here, with the array size raised in both places, or neither lookup
// finds it.
const std::array<const KQMessageBodyCodec*, 7>& codecs() {
    namespace P = KQBodyCodecParts;
    static const std::array<const KQMessageBodyCodec*, 7> all = {
        &P::textCodec(),  &P::imageCodec(), &P::videoCodec(),   &P::locationCodec(),
        &P::voiceCodec(), &P::fileCodec(),  &P::commandCodec(),
    };
    return all;
}

}  // namespace

// Takes a plain integer so that any number can be asked for; for example 4 gives the location
// codec and 99 gives nullptr, which callers must check.
const KQMessageBodyCodec* KQMessageBodyCodec::forType(std::int64_t type) {
    for (const auto* codec : codecs())
        if (codec->type() == type) return codec;
    return nullptr;
}

const KQMessageBodyCodec* KQMessageBodyCodec::forWireTag(std::string_view tag) {
    for (const auto* codec : codecs())
        if (codec->wireTag() == tag) return codec;
    return nullptr;
}

namespace KQBodyCodecParts {

namespace J = KQModelJSON;
using platform::Value;

// Writes an empty string too, so a reader can tell "" from unset; putIfNotEmpty drops both.
void putIfSet(Value& o, const char* key, const std::optional<std::string>& v) {
    if (v) o[key] = *v;
}

void putIfNotEmpty(Value& o, const char* key, const std::optional<std::string>& v) {
    if (v && !v->empty()) o[key] = *v;
}

Value sizeObject(platform::CGSize size, const char* w, const char* h) {
    Value o = Value::object();
    o[w] = J::number(size.width);
    o[h] = J::number(size.height);
    return o;
}

platform::CGSize readSize(const Value& d, const char* key, const char* w, const char* h) {
    const Value* s = J::objectValue(d, key);
    // A missing size object reads as an empty size, not as an error.
    if (!s) return {};
    return {J::doubleValue(*s, w), J::doubleValue(*s, h)};
}

KQAttachmentDownloadStatus status(const Value& d, const char* key) {
    return KQAttachmentDownloadStatus(std::uint64_t(J::integerValue(d, key)));
}

std::optional<std::string> lastComponent(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    return J::lastPathComponent(*path);
}

// A name that fails the component check gives no path at all, the same result as an unset folder.
std::optional<std::string> fileInFolder(const std::optional<std::string>& folder, const std::string& name) {
    if (!folder || !J::isSafePathComponent(name)) return std::nullopt;
    return J::appendingPathComponent(*folder, name);
}

Value typed(KQMessageBodyType type) {
    Value o = Value::object();
    o["messageBodyType"] = std::int64_t(type);
    return o;
}

}  // namespace KQBodyCodecParts
