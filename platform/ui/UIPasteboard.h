#pragma once
// The general pasteboard: holds one string (or none). Main thread.
#include <optional>
#include <string>

namespace ui {

class UIPasteboard {
public:
    static UIPasteboard& generalPasteboard();
    const std::optional<std::string>& string() const { return string_; }
    void setString(std::optional<std::string> text) { string_ = std::move(text); }

private:
    std::optional<std::string> string_;
};

}  // namespace ui
