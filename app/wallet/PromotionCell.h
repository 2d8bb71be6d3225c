#pragma once
// A row of the promotion screen. Style 0: the title; 1: the title and a disclosure indicator;
// 2: the title and an amount ("¥%.2f", or the grade name as it is for "当前等级"); 3: the title,
// an ally count and the ally mark. "冻结余额" carries the transfer button, "当前等级" the
// upgrade button; they call the delegate. Set the style and title font first, then the title,
// then the value. Main thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UIButton.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewCell.h"

class PromotionCell;

class PromotionCellDelegate {
public:
    virtual ~PromotionCellDelegate() = default;
    virtual void ToShopYU(const std::shared_ptr<PromotionCell>&) {}
    virtual void ToAccountUp(const std::shared_ptr<PromotionCell>&) {}
};

class PromotionCell : public ui::UITableViewCell {
public:
    static const ui::UIColor& amountColour();
    static std::shared_ptr<PromotionCell> CellWithTableView(const std::shared_ptr<ui::UITableView>& table);
    // "¥%.2f" of a decimal amount read as double (cents survive in the tens of millions).
    static std::string moneyText(const std::optional<std::string>& amount);

    using UITableViewCell::UITableViewCell;
    void initialize() override;

    std::weak_ptr<PromotionCellDelegate> delegate;

    void setStyle(int style);
    void setTitleFont(const ui::UIFont& font);
    void setTitle(const std::string& title);
    void setMoneyCash(const std::optional<std::string>& value);
    void setPeopleStr(const std::string& count);

    const std::string& title() const { return title_; }
    const std::optional<std::string>& moneyCash() const { return moneyCash_; }
    int style() const { return style_; }

    std::shared_ptr<ui::UILabel> titleLabel, moLabel, people;
    std::shared_ptr<ui::UIImageView> flagImage;
    std::shared_ptr<ui::UIButton> actionButton;  // the transfer or upgrade button, when the title has one

private:
    void toShop();
    void toUp();

    std::string title_;
    std::optional<std::string> moneyCash_;
    ui::UIFont titleFont_ = ui::UIFont::systemFontOfSize(13);
    int style_ = 0;
};
