#pragma once
// A row of the invitation list, 60 points high: the contact's name above its stored number and
// an "邀请" button on the right in the accent (normal and disabled). The button has no action:
// the whole row takes the tap. "QQInvitationReuse". Main thread.
#include <memory>
#include <string>

#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableViewCell.h"

class QQInvitationViewCell : public ui::UITableViewCell {
public:
    using UITableViewCell::UITableViewCell;
    static constexpr const char* kReuseIdentifier = "QQInvitationReuse";
    static std::shared_ptr<QQInvitationViewCell> make(const std::string& reuseIdentifier);

    std::weak_ptr<ui::UILabel> nameLabel, phoneLabel;
    std::weak_ptr<ui::UIButton> invitationBtn;

    void assignWithName(const std::string& name, const std::string& phoneNumber);
};
