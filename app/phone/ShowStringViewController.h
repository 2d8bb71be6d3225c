#pragma once
// "提示": a scanned text that is neither a member code nor an address, in a bordered box under
// "已扫描到的内容" with two warnings below; a long press on the box copies the text and, when
// the pasteboard then holds it, shows "已复制" for 2 s. Main thread.
#include <memory>
#include <string>

#include "platform/ui/CGGeometry.h"
#include "platform/ui/UIViewController.h"

namespace ui {
class UIFont;
class UILabel;
class UILongPressGestureRecognizer;
}  // namespace ui

class ShowStringViewController : public ui::UIViewController {
public:
    static constexpr double kToastSeconds = 2;

    void viewDidLoad() override;
    void copyString(const std::shared_ptr<ui::UILongPressGestureRecognizer>& press);
    static ui::CGSize sizeWithText(const std::string& text, const ui::UIFont& font, ui::CGSize maxSize);

    std::string string;
    std::shared_ptr<ui::UILabel> two;
};
