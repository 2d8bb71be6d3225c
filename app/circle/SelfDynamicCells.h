#pragma once
// The personal timeline's rows: the dot-and-line time line on the left, the day column on the
// first row of a day, the text and the photo tiles. Each cell places its views at its frame
// object's rectangles; every bind sets them all again and rebuilds the tiles. A tap on the text
// reports the cell's frame, a tap on a tile the photo's address. Main thread.
#include <memory>
#include <string>
#include <vector>

#include "circle/SelfDynamicFrames.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewCell.h"

class SelfDynamicInfoCell;
class SelfDynamicInfoTopCell;
class SelfDynamicCentreCell;
class SelfDynamicBottomCell;

// Every method optional.
class SelfDynamicInfoCellDelegate {
public:
    virtual ~SelfDynamicInfoCellDelegate() = default;
    virtual void SelfDynamicInfoCellInfoImageClicked(const std::string&) {}
    virtual void SelfDynamicInfoCellTextClicked(const std::shared_ptr<SelfDynamicCellFrame>&,
                                                const std::shared_ptr<SelfDynamicInfoCell>&) {}
};
class SelfDynamicInfoTopCellDelegate {
public:
    virtual ~SelfDynamicInfoTopCellDelegate() = default;
    virtual void SelfDynamicInfoTopCellTextClicked(const std::shared_ptr<SelfDynamicTopCellFrame>&,
                                                   const std::shared_ptr<SelfDynamicInfoTopCell>&) {}
    virtual void SelfDynamicInfoTopCellImageClicked(const std::string&) {}
};
class SelfDynamicCentreCellDelegate {
public:
    virtual ~SelfDynamicCentreCellDelegate() = default;
    virtual void SelfDynamicCentreCellTextClicked(const std::shared_ptr<SelfDynamicCentreCellFrame>&,
                                                  const std::shared_ptr<SelfDynamicCentreCell>&) {}
    virtual void SelfDynamicCentreCellImageClicked(const std::string&) {}
};
class SelfDynamicBottomCellDelegate {
public:
    virtual ~SelfDynamicBottomCellDelegate() = default;
    virtual void SelfDynamicBottomCellTextClicked(const std::shared_ptr<SelfDynamicBottomCellFrame>&,
                                                  const std::shared_ptr<SelfDynamicBottomCell>&) {}
    virtual void SelfDynamicBottomCellImageClicked(const std::string&) {}
};

// What the four kinds share: the text label, the photo block and its tiles.
class SelfDynamicRowCell : public ui::UITableViewCell {
public:
    using UITableViewCell::UITableViewCell;

    std::shared_ptr<ui::UILabel> text;
    std::shared_ptr<ui::UIView> images;
    // The shown post's photo addresses in tile order (a tile's tag is its index).
    std::vector<std::string> imageAry;

    void enterInformationForText();
    void showImage(const std::shared_ptr<ui::UIButton>& tile);

protected:
    // Adds the day column (day, year-month) before the text.
    void buildViews(bool dayColumn);
    // Text, photo block and tiles of the post at the frame's rectangles.
    void bindPost(const SelfDynamicModel& post, ui::CGRect textFrame, ui::CGRect imageFrame,
                  const std::vector<ui::CGRect>& tiles);
    void bindDay(const SelfDynamicModel& post, ui::CGRect dayFrame, ui::CGRect ymFrame);
    static void placeDot(const std::shared_ptr<ui::UIImageView>& view, ui::CGRect frame);
    static void placeLine(const std::shared_ptr<ui::UIImageView>& view, ui::CGRect frame);
    virtual void textTapped() = 0;
    virtual void imageTapped(const std::string& url) = 0;

    std::shared_ptr<ui::UILabel> dayLabel_, ymLabel_;
};

class SelfDynamicInfoTopCell : public SelfDynamicRowCell {
public:
    using SelfDynamicRowCell::SelfDynamicRowCell;
    static std::shared_ptr<SelfDynamicInfoTopCell> cellWithTabelView(const std::shared_ptr<ui::UITableView>& table);
    void initialize() override;
    void setCellFrame(std::shared_ptr<SelfDynamicTopCellFrame> frame);
    void handleImageWithModel(const std::shared_ptr<SelfDynamicTopCellFrame>& frame);
    const std::shared_ptr<ui::UILabel>& day() const { return dayLabel_; }
    const std::shared_ptr<ui::UILabel>& ym() const { return ymLabel_; }

    std::weak_ptr<SelfDynamicInfoTopCellDelegate> delegate;
    std::shared_ptr<ui::UIImageView> top, centre;
    std::shared_ptr<SelfDynamicTopCellFrame> cellFrame;

private:
    void textTapped() override;
    void imageTapped(const std::string& url) override;
};

class SelfDynamicInfoCell : public SelfDynamicRowCell {
public:
    using SelfDynamicRowCell::SelfDynamicRowCell;
    static std::shared_ptr<SelfDynamicInfoCell> cellWithTabelView(const std::shared_ptr<ui::UITableView>& table);
    void initialize() override;
    void setCellFrame(std::shared_ptr<SelfDynamicCellFrame> frame);
    void handleImageWithModel(const std::shared_ptr<SelfDynamicCellFrame>& frame);
    const std::shared_ptr<ui::UILabel>& day() const { return dayLabel_; }
    const std::shared_ptr<ui::UILabel>& YM() const { return ymLabel_; }

    std::weak_ptr<SelfDynamicInfoCellDelegate> delegate;
    std::shared_ptr<ui::UIImageView> timeImageTop, timeImageCentre, timeImageBottom;
    std::shared_ptr<SelfDynamicCellFrame> cellFrame;

private:
    void textTapped() override;
    void imageTapped(const std::string& url) override;
};

class SelfDynamicCentreCell : public SelfDynamicRowCell {
public:
    using SelfDynamicRowCell::SelfDynamicRowCell;
    static std::shared_ptr<SelfDynamicCentreCell> cellWithTabelView(const std::shared_ptr<ui::UITableView>& table);
    void initialize() override;
    void setCellFrame(std::shared_ptr<SelfDynamicCentreCellFrame> frame);
    void handleImageWithModel(const std::shared_ptr<SelfDynamicCentreCellFrame>& frame);

    std::weak_ptr<SelfDynamicCentreCellDelegate> delegate;
    std::shared_ptr<ui::UIImageView> timeImageTop, timeImageCentre;
    std::shared_ptr<SelfDynamicCentreCellFrame> cellFrame;

private:
    void textTapped() override;
    void imageTapped(const std::string& url) override;
};

class SelfDynamicBottomCell : public SelfDynamicRowCell {
public:
    using SelfDynamicRowCell::SelfDynamicRowCell;
    static std::shared_ptr<SelfDynamicBottomCell> cellWithTabelView(const std::shared_ptr<ui::UITableView>& table);
    void initialize() override;
    void setCellFrame(std::shared_ptr<SelfDynamicBottomCellFrame> frame);

    std::weak_ptr<SelfDynamicBottomCellDelegate> delegate;
    std::shared_ptr<ui::UIImageView> timeImageTop, timeImageCentre, timeImageBottom;
    std::shared_ptr<SelfDynamicBottomCellFrame> cellFrame;

private:
    void textTapped() override;
    void imageTapped(const std::string& url) override;
};
