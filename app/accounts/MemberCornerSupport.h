#pragma once
// What the member's own screens (me tab, sign-in bonus, wall, profiles, remark and blocking)
// share: picture addresses, the hints they show and a few readers of texts. They reach the
// app server through the session's member client (api/MemberClient.h). Main thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace ui {
class ProgressHUD;
class UIView;
}  // namespace ui

namespace membercorner {

// The value under `key` of an object as text (a number as its decimal text); nullopt when
// missing, null or not text or number.
std::optional<std::string> text(const platform::Value& object, const std::string& key);
// User default text ("" when unset).
std::string defaultText(const std::string& key);

// "<root>data/upload/mobile/useravatar/<name>" and ".../userbgwall/<name>".
std::string avatarURL(const std::string& name);
std::string wallURL(const std::string& name);

// A text-only indicator on the view: margin 10, 150 points below the centre, removed when
// hidden, hidden after `secs`.
std::shared_ptr<ui::ProgressHUD> textHint(const std::shared_ptr<ui::UIView>& view, const std::string& text,
                                          double secs);
// An indicator with the named image and the text, hidden and removed after `secs`.
std::shared_ptr<ui::ProgressHUD> imageHint(const std::shared_ptr<ui::UIView>& view, const std::string& text,
                                           const std::string& image, double secs);
// A busy indicator with the text, added to the view and shown animated; removed when hidden.
std::shared_ptr<ui::ProgressHUD> busy(const std::shared_ptr<ui::UIView>& view, const std::string& text);

}  // namespace membercorner
