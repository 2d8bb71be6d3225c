#pragma once
// A chat user's name in a label: the cached profile's nickname when it has one, else the user
// name. Main thread.
#include <string>

namespace ui {
class UILabel;
}

void setTextWithUsername(ui::UILabel& label, const std::string& username);
