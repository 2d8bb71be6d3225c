#pragma once
// The walk over the pages of a cursor list of the REST server ("data" entries, "cursor" of the
// next page). The cursor goes back as a whole number; the walk stops on the last page (no
// cursor), on a page without entries, on a cursor it has sent before or that is no whole
// number, and after `maxPages`, keeping what it collected in each case. A request error ends
// it with nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/types/KQError.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoomRoughInfo.h"
#include "platform/Value.h"

namespace kqgroups {

using Entries = std::vector<std::shared_ptr<XMPPGroupRoughInfo>>;
// One page for the cursor: the answer (nullopt for none or an empty one) or the error.
using PageFetch = std::function<std::optional<platform::Value>(std::int64_t cursor, std::shared_ptr<KQError>* error)>;

std::optional<Entries> walkCursorPages(const PageFetch& fetch, int maxPages, std::shared_ptr<KQError>* error);

// The answer's "cursor" as text (a whole number written out); nullopt when there is none.
std::optional<std::string> cursorOfAnswer(const platform::Value& answer);
// The text as a whole number of at most 18 digits.
std::optional<std::int64_t> wholeNumber(const std::string& text);

}  // namespace kqgroups
