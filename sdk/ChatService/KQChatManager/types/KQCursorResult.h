#pragma once
// One page of a paged server list: its items (groups, chatrooms or user names, as the
// operation says) and the cursor of the next page (nullopt when the server gave none).
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class KQGroup;
class KQChatroom;

class KQCursorResult {
public:
    using Item = std::variant<std::shared_ptr<KQGroup>, std::shared_ptr<KQChatroom>, std::string>;

    static std::shared_ptr<KQCursorResult> cursorResultWithList(std::vector<Item> list,
                                                                std::optional<std::string> cursor);

    const std::vector<Item>& list() const { return list_; }
    void setList(std::vector<Item> list) { list_ = std::move(list); }
    const std::optional<std::string>& cursor() const { return cursor_; }
    void setCursor(std::optional<std::string> cursor) { cursor_ = std::move(cursor); }

private:
    std::vector<Item> list_;
    std::optional<std::string> cursor_;
};
