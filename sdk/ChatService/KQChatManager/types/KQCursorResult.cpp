/*
 * Builds a page by moving the given list and cursor into it, so large lists are not copied again.
 */
#include "ChatService/KQChatManager/types/KQCursorResult.h"

std::shared_ptr<KQCursorResult> KQCursorResult::cursorResultWithList(std::vector<Item> list,
                                                                    std::optional<std::string> cursor) {
    auto page = std::make_shared<KQCursorResult>();
    page->setList(std::move(list));
    page->setCursor(std::move(cursor));
    return page;
}
