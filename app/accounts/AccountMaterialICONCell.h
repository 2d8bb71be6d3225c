#pragma once
// The profile page's header row: the avatar (a tap reports it to the delegate), the nickname
// and the signature, laid out near the row's bottom edge by the page kind (setKey). Made in
// code; main thread.
#include <memory>
#include <string>

#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewCell.h"
#include "platform/ui/UITextField.h"

class AccountMaterialICONCellDelegate {
public:
    virtual ~AccountMaterialICONCellDelegate() = default;
    virtual void AccountMaterialICONCliekd(const std::shared_ptr<ui::UIImageView>& icon) = 0;
};

class AccountMaterialICONCell : public ui::UITableViewCell {
public:
    using UITableViewCell::UITableViewCell;
    static std::shared_ptr<AccountMaterialICONCell> cellWithTabelView(const std::shared_ptr<ui::UITableView>& table);
    void initialize() override;

    std::shared_ptr<ui::UIImageView> icon;
    std::shared_ptr<ui::UILabel> nickName;
    std::shared_ptr<ui::UILabel> sign;
    std::weak_ptr<AccountMaterialICONCellDelegate> delegate;

    // "Self", "Other" or "Nearby" lay the views out above the row's bottom; any other key at
    // the top.
    void setKey(const std::string& key);
    void bigChange();
};

// A detail row: its title and the value in a text field.
class AccountMaterialCell : public ui::UITableViewCell {
public:
    using UITableViewCell::UITableViewCell;
    void initialize() override;
    std::shared_ptr<ui::UILabel> type;
    std::shared_ptr<ui::UITextField> info;
};
