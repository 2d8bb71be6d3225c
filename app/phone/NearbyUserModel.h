#pragma once
// One member of the nearby list, each field as the server sent it (numbers in their text
// form), and the geometry of its row: avatar, the display name measured in bold 15 within
// (screen width - 194), the sex icon square after the name, the distance below; 86 high.
#include <memory>
#include <string>

#include "api/NearbyClient.h"
#include "platform/ui/CGGeometry.h"

// The fields are the client's record's (api::NearbyMember), kept as the server sent them.
class NearbyUserModel : public api::NearbyMember {
public:
    static std::shared_ptr<NearbyUserModel> modelWithDic(const api::NearbyMember& member);

    // The nickname when not empty, else the member name.
    std::string displayName() const { return member_nickname.empty() ? member_name : member_nickname; }
    // "sex_nan_nearby" for "男" or no sex, else "sex_nv_nearby".
    std::string sexImageName() const;
    std::string distanceText() const { return "距您" + distance + "米"; }
};

class NearbyUserCellFrame {
public:
    static constexpr double kCellHeight = 86;

    void setModel(std::shared_ptr<NearbyUserModel> model);
    const std::shared_ptr<NearbyUserModel>& model() const { return model_; }

    ui::CGRect iconFrame{};
    ui::CGRect nickFrame{};
    ui::CGRect sexImageFrame{};
    ui::CGRect distanceFrame{};
    double cellHeight = kCellHeight;

private:
    std::shared_ptr<NearbyUserModel> model_;
};
