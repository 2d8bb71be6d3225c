/*
 * Collects the entries of a paged list by asking `fetch` for page after page, starting at cursor
 * 0. Each answer's cursor is read as text by cursorOfAnswer, turned into a number by wholeNumber
 * and sent with the next request.
 */
#include "ChatService/KQChatManager/KQPublicGroupWalk.h"

#include <set>

#include "Utility/Category/NSDictionary+SafeValue.h"
#include "Utility/utils/KQLog.h"

namespace kqgroups {

std::optional<std::string> cursorOfAnswer(const platform::Value& answer) {
    auto cursor = safeObjectForKey(answer, "cursor");
    if (!cursor || cursor->is_null()) return std::nullopt;
    if (cursor->is_string()) return cursor->get<std::string>();
    if (cursor->is_number_integer()) return std::to_string(cursor->get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::int64_t> wholeNumber(const std::string& text) {
    // Eighteen digits stay below the int64 limit of about 9.2e18, so the sum below cannot
    // overflow: "407" builds up as 4, 40, 407.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::optional<Entries> walkCursorPages(const PageFetch& fetch, int maxPages, std::shared_ptr<KQError>* error) {
    Entries collected;
    std::set<std::int64_t> sent;
    std::int64_t cursor = 0;
    for (int page = 0; page < maxPages; ++page) {
        sent.insert(cursor);
        std::shared_ptr<KQError> pageError;
        auto answer = fetch(cursor, &pageError);
        if (pageError) {
            if (error) *error = pageError;
            return std::nullopt;
        }
        if (!answer) break;
        auto entries = XMPPGroupRoughInfo::groupRoughInfoListFromDictionaries(safeObjectForKey(*answer, "data"));
        if (entries.empty()) break;
        // Appended before the cursor is looked at, so the last page's entries are kept.
        collected.insert(collected.end(), entries.begin(), entries.end());
        const auto next = cursorOfAnswer(*answer);
        if (!next) break;
        const auto number = wholeNumber(*next);
        // With cursors 0, 20, 40 and then 20 again the walk ends after three pages; without this
        // check it would repeat them until maxPages.
        if (!number || sent.contains(*number)) {
            KQLog("cursor walk stopped at cursor %s", next->c_str());
            break;
        }
        cursor = *number;
    }
    return collected;
}

}  // namespace kqgroups
