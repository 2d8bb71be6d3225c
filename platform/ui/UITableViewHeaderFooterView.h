#pragma once
// A section header or footer that shows the data source's title in its text label (14 points,
// 15 points in from the left, on light grey). One with a reuse identifier goes back to its
// table's pool when it leaves the screen, and prepareForReuse runs when it is dequeued.
// Main thread.
#include <memory>
#include <string>

#include "platform/ui/UIView.h"

namespace ui {

class UILabel;

class UITableViewHeaderFooterView : public UIView {
public:
    static std::shared_ptr<UITableViewHeaderFooterView> initWithReuseIdentifier(std::string reuseIdentifier);
    explicit UITableViewHeaderFooterView(std::string reuseIdentifier = {}) : reuseIdentifier_(std::move(reuseIdentifier)) {}
    void initialize() override;

    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    virtual void prepareForReuse() {}
    const std::shared_ptr<UIView>& contentView() const { return contentView_; }
    const std::shared_ptr<UILabel>& textLabel() const { return textLabel_; }
    void layoutSubviews() override;

private:
    std::string reuseIdentifier_;
    std::shared_ptr<UIView> contentView_;
    std::shared_ptr<UILabel> textLabel_;
};

}  // namespace ui
