#pragma once
// The layout objects of the personal timeline's rows, one kind per row kind: a day with one
// post (SelfDynamicCellFrame), the first (Top), a middle (Centre) and the last (Bottom) post
// of a day with more. setModel measures the text once (system font 14 within W − 62, W the
// screen's width) and sets every rectangle; a rectangle never set stays empty. The frames of
// one post may share one measurement (textHeight) instead.
#include <memory>
#include <string>
#include <vector>

#include "circle/SelfDynamicModel.h"
#include "platform/ui/CGGeometry.h"
#include "platform/ui/UIFont.h"

namespace selfdynamic {

struct PhotoBlock {
    ui::CGSize size{};
    std::vector<ui::CGRect> tiles;
};
// The photo block of a post with photos: n parts of friend_photos split at "," ("" is one).
PhotoBlock photoBlock(const std::string& photos);
// The photos' names, split at "," ("" gives one empty name).
std::vector<std::string> photoNames(const std::string& photos);
// The text's size in the font within `maxSize` (several lines, not rounded).
ui::CGSize sizeWithText(const std::string& text, const ui::UIFont& font, ui::CGSize maxSize);
// The height of a post's text in a timeline row, as every row frame measures it.
double textHeight(const SelfDynamicModel& post);

}  // namespace selfdynamic

class SelfDynamicCellFrame {
public:
    void setModel(std::shared_ptr<SelfDynamicModel> model);
    void setModel(std::shared_ptr<SelfDynamicModel> model, double textHeight);
    const std::shared_ptr<SelfDynamicModel>& model() const { return model_; }

    ui::CGRect timeLabelFrameDay{}, timeLabelFrameYM{}, textFrame{}, imageFrame{};
    ui::CGRect timeImageFrameTop{}, timeImageFrameCentre{}, timeImageFrameBottom{};
    double cellHeight = 0;
    std::vector<ui::CGRect> imagesFrame;

private:
    std::shared_ptr<SelfDynamicModel> model_;
};

class SelfDynamicTopCellFrame {
public:
    void setModel(std::shared_ptr<SelfDynamicModel> model);
    void setModel(std::shared_ptr<SelfDynamicModel> model, double textHeight);
    const std::shared_ptr<SelfDynamicModel>& model() const { return model_; }

    ui::CGRect dayFrame{}, ymFrame{}, topFrame{}, centreFrame{}, textFrame{}, imageFrame{};
    double cellHeight = 0;
    std::vector<ui::CGRect> imagesFrame;

private:
    std::shared_ptr<SelfDynamicModel> model_;
};

class SelfDynamicCentreCellFrame {
public:
    void setModel(std::shared_ptr<SelfDynamicModel> model);
    void setModel(std::shared_ptr<SelfDynamicModel> model, double textHeight);
    const std::shared_ptr<SelfDynamicModel>& model() const { return model_; }

    ui::CGRect timeImageFrameTop{}, timeImageFrameCentre{}, imageFrame{}, textFrame{};
    double cellHeight = 0;
    std::vector<ui::CGRect> imagesFrame;

private:
    std::shared_ptr<SelfDynamicModel> model_;
};

class SelfDynamicBottomCellFrame {
public:
    void setModel(std::shared_ptr<SelfDynamicModel> model);
    void setModel(std::shared_ptr<SelfDynamicModel> model, double textHeight);
    const std::shared_ptr<SelfDynamicModel>& model() const { return model_; }

    ui::CGRect timeImageFrameTop{}, timeImageFrameCentre{}, timeImageFrameBottom{}, textFrame{}, imageFrame{};
    double cellHeight = 0;
    std::vector<ui::CGRect> imagesFrame;

private:
    std::shared_ptr<SelfDynamicModel> model_;
};
