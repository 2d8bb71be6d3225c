/*
 * Gives the base class its empty feeding and passes strings on to whichever updateWith() the
 * subclass overrides.
 */
#include "base/MessageDigest.h"

#include <cstring>

int MessageDigest::updateWith(const void*, std::uint32_t) { return 0; }

int MessageDigest::updateWithString(const std::optional<std::string>& text) {
    if (!text || text->empty()) return 0;
    const std::size_t length = std::strlen(text->c_str());  // up to the first NUL
    if (length == 0) return 0;
    return updateWith(text->data(), static_cast<std::uint32_t>(length));
}
