#pragma once
// The time separator row between message rows: a centred title inset 5 points on every side.
// Its height is the chat screen's. Main thread.
#include <memory>
#include <string>

#include "platform/ui/UIAppearance.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableViewCell.h"

class VelkMessageTimeCell : public ui::UITableViewCell {
public:
    static std::shared_ptr<VelkMessageTimeCell> initWithStyle(ui::UITableViewCellStyle style, std::string reuseIdentifier);
    using ui::UITableViewCell::UITableViewCell;
    void initialize() override;

    // The class-wide values; the first call sets the defaults.
    static ui::UIAppearance<VelkMessageTimeCell>& appearance();
    // "MessageTimeCell".
    static std::string cellIdentifier() { return "MessageTimeCell"; }

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const ui::UIFont& titleLabelFont() const { return titleLabelFont_; }
    void setTitleLabelFont(ui::UIFont font);
    const ui::UIColor& titleLabelColor() const { return titleLabelColor_; }
    void setTitleLabelColor(ui::UIColor color);

    std::shared_ptr<ui::UILabel> titleLabel;

private:
    std::string title_;
    ui::UIFont titleLabelFont_ = ui::UIFont::systemFontOfSize(12);
    ui::UIColor titleLabelColor_ = ui::UIColor::grayColor();
};
