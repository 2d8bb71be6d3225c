#pragma once
// The layout of the post detail screen's first row: avatar, name, text, photo block, the time
// text and the delete, like, comment and report buttons. setModel measures once; the time text
// is the clock time today, "MM月dd日 HH:mm" this year, else with the year, in the device's time
// zone. A post whose text_type is neither 0 nor 1 gets no time row and a height of 0.
#include <memory>
#include <string>
#include <vector>

#include "circle/SelfDynamicModel.h"
#include "platform/ui/CGGeometry.h"
#include "platform/ui/UIFont.h"

class SelfDynamicCommentCellFrame {
public:
    void setModel(std::shared_ptr<SelfDynamicModel> model);
    const std::shared_ptr<SelfDynamicModel>& model() const { return model_; }

    ui::CGRect userIBGFrame{}, userIconFrame{}, userNickFrame{}, textFrame{}, imageFrame{}, infoImageFrame{};
    ui::CGRect timeFrame{}, deleteFrame{}, commentFrame{}, goodFrame{}, reportFrame{};
    double cellHeight = 0;
    std::vector<ui::CGRect> imagesFrame;

    static ui::CGSize sizeWithText(const std::string& text, const ui::UIFont& font, ui::CGSize maxSize);
    // One part of the moment (whole seconds since 1970 as text): 0 "dd", 1 "MM", 2 "yyyy",
    // 3 "HH:mm"; "" for another key.
    static std::string returnTime(const std::string& time, long key);
    static std::string returnNowDateWithKey(long key);
    // The time text of a post by the rule above.
    static std::string timeText(const std::string& time);

private:
    std::shared_ptr<SelfDynamicModel> model_;
};
