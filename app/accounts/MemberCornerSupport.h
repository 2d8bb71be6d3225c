#pragma once
// What the member's own screens (me tab, sign-in bonus, wall, profiles, remark and blocking)
// share: the app server's plain GET and form POST with the reply read as JSON, picture
// addresses, the hints they show, and the bracketed hexadecimal text a picture travels as.
// Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace ui {
class ProgressHUD;
class UIView;
}  // namespace ui

namespace membercorner {

// One reply: `failed` for a transport failure or an HTTP status outside 2xx; otherwise
// `json` holds the body read as JSON (nullopt when the body is not JSON) and `text` the body.
struct Reply {
    bool failed = false;
    std::optional<std::string> text;
    std::optional<platform::Value> json;
};
using Completion = std::function<void(const Reply&)>;

// GET "<root><entry>?act=..&op=..&<query in order>"; the completion runs once on the main queue.
void get(const std::string& entry, const std::string& act, const std::string& op, const platform::Value& query,
         Completion completion);
// POST of the URL-encoded form to "<root><entry>?act=..&op=..".
void post(const std::string& entry, const std::string& act, const std::string& op, const platform::Value& form,
          Completion completion);

// The value under `key` of an object as text (a number as its decimal text); nullopt when
// missing, null or not text or number.
std::optional<std::string> text(const platform::Value& object, const std::string& key);
// "result" of a reply object ("" when none).
std::string result(const Reply& reply);
// "datas" of a reply object (null when none).
platform::Value datas(const Reply& reply);
// "datas"."errorText" of a reply ("" when none).
std::string errorText(const Reply& reply);

// User default text ("" when unset).
std::string defaultText(const std::string& key);

// "<root>data/upload/mobile/useravatar/<name>" and ".../userbgwall/<name>".
std::string avatarURL(const std::string& name);
std::string wallURL(const std::string& name);

// The bytes as "<" lower-case hexadecimal with a blank after every four bytes ">".
std::string bracketedHex(const std::string& bytes);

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
