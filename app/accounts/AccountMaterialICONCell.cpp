/*
 * Builds two kinds of table row in code: a header row with a picture and two labels, and a detail
 * row with a title and a value field. Both make their subviews in initialize, so the caller only
 * fills them in. The header starts out laid out at the top and setKey moves it; a tap on its
 * picture runs bigChange, which passes the image view to a weakly held delegate.
 */
#include "accounts/AccountMaterialICONCell.h"

#include "platform/ui/UIScreen.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UITextField.h"

using namespace ui;

std::shared_ptr<AccountMaterialICONCell> AccountMaterialICONCell::cellWithTabelView(const std::shared_ptr<UITableView>& table) {
    auto cell = std::dynamic_pointer_cast<AccountMaterialICONCell>(
        table->dequeueReusableCellWithIdentifier("AccountMaterialICONCell"));
    // A new row is made under the same identifier it is looked up by, so the table can reuse it
    // later.
    if (!cell) cell = makeCell<AccountMaterialICONCell>(UITableViewCellStyleDefault, "AccountMaterialICONCell");
    return cell;
}

void AccountMaterialICONCell::initialize() {
    UITableViewCell::initialize();
    icon = UIImageView::initWithFrame(CGRectMake(8, 0, 80, 80));
    icon->setAccessibilityIdentifier("profileIcon");
    // Image views ignore touches by default; without this the tap below would not fire.
    icon->setUserInteractionEnabled(true);
    icon->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(selfAs<AccountMaterialICONCell>(),
                                                                      &AccountMaterialICONCell::bigChange));
    nickName = UILabel::initWithFrame(CGRectMake(96, 14, 216, 21));
    nickName->setAccessibilityIdentifier("profileNickname");
    nickName->setFont(UIFont::boldSystemFontOfSize(15));
    nickName->setTextColor(UIColor::whiteColor());
    sign = UILabel::initWithFrame(CGRectMake(96, 39, 216, 21));
    sign->setAccessibilityIdentifier("profileSignature");
    sign->setFont(UIFont::systemFontOfSize(15));
    sign->setTextColor(UIColor::whiteColor());
    for (const auto& v : std::vector<std::shared_ptr<UIView>>{icon, nickName, sign}) contentView()->addSubview(v);
}

void AccountMaterialICONCell::setKey(const std::string& key) {
    const double h = UIScreen::mainScreen()->bounds().size.height;
    // The profile page makes this row h - 48 tall, so the picture ends 8 points above its bottom:
    // with h = 568 it spans 432 to 512 in a row of 520.
    const double y = key == "Self" || key == "Other" || key == "Nearby" ? h - 136 : 0;
    icon->setFrame(CGRectMake(8, y, 80, 80));
    nickName->setFrame(CGRectMake(96, y + 14, 216, 21));
    sign->setFrame(CGRectMake(96, y + 39, 216, 21));
}

void AccountMaterialICONCell::bigChange() {
    if (auto d = delegate.lock()) d->AccountMaterialICONCliekd(icon);
}

void AccountMaterialCell::initialize() {
    UITableViewCell::initialize();
    type = UILabel::initWithFrame(CGRectMake(15, 11, 90, 22));
    type->setFont(UIFont::systemFontOfSize(15));
    type->setTextColor(UIColor::whiteColor());
    info = UITextField::initWithFrame(CGRectMake(110, 7, 195, 30));
    info->setFont(UIFont::systemFontOfSize(15));
    info->setTextColor(UIColor::whiteColor());
    info->setTextAlignment(NSTextAlignmentRight);
    info->setEnabled(false);
    contentView()->addSubview(type);
    contentView()->addSubview(info);
}
