#pragma once
// The referral scheme's member row, shared by the ally list and the referrer screen: type 0 is
// the member's own header (background, ringed avatar, nickname), 1 a section title, 2 one member
// of the scheme (avatar, store, account with sex mark, grade, sign-up time). Main thread.
#include <memory>
#include <string>

#include "api/WalletClient.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewCell.h"

class RecommentCell : public ui::UITableViewCell {
public:
    using UITableViewCell::UITableViewCell;
    void initialize() override;

    static std::shared_ptr<RecommentCell> cellWithTableView(const std::shared_ptr<ui::UITableView>& table);
    // Lays the cell out for its type; the texts are set first.
    void setCellType(long type);
    long cellType() const { return cellType_; }
    // Fills the member row's parts (type 2) from a record.
    void fillMember(const api::SchemeMember& member);

    // "男" → "popularize_sex_nan", "女" → "popularize_sex_nv", any other text the former, none: no
    // picture.
    static std::string sexImageName(const std::optional<std::string>& sex);
    // "yyyy/MM/dd HH:mm:ss" in the device's time zone.
    static std::string returnTime(long long secondsSince1970);

    std::shared_ptr<ui::UIImageView> background, iconBack, icon, infoIcon, sex;
    std::shared_ptr<ui::UILabel> nickName, sectionTitle, storeName, level, signupTime;

private:
    long cellType_ = -1;
};
