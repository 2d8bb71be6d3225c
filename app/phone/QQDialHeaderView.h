#pragma once
// The dialer's section header: the best keypad match (highlighted name above its number) with
// an expand button, or, while the matches are expanded, the caption bar "  手机联系人" and the
// button turned up. Whether the list is expanded is QQFirstSectionHelper's Opened flag. Each
// header observes "dealWithExpandBtn" (the dialer's number became empty) and then collapses
// through its normal path. Main thread.
#include <functional>
#include <memory>
#include <optional>

#include "phone/QQKeypadSearch.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewHeaderFooterView.h"

class QQDialHeaderView : public ui::UITableViewHeaderFooterView {
public:
    static constexpr const char* kReuseIdentifier = "QQHeaderReuse";
    static constexpr const char* kDealWithExpandBtnNotification = "dealWithExpandBtn";

    using UITableViewHeaderFooterView::UITableViewHeaderFooterView;
    ~QQDialHeaderView() override;
    void initialize() override;

    // A pooled header of the table, else a new one.
    static std::shared_ptr<QQDialHeaderView> headerViewWithTableView(const std::shared_ptr<ui::UITableView>& table);

    std::shared_ptr<ui::UILabel> nameLabel, numberLabel, lineView;
    std::shared_ptr<ui::UIButton> expandBtn;
    std::function<void(const std::shared_ptr<QQDialHeaderView>&)> clickExpend;

    const std::optional<QQDialMatch>& model() const { return model_; }
    void setModel(std::optional<QQDialMatch> match);
    void expandBtnClick();
    void didReceiveDealWithExpandBtn();
    // The look of the Opened flag.
    void applyLook();

    void layoutSubviews() override;
    void didMoveToSuperview() override;

private:
    std::optional<QQDialMatch> model_;
    std::optional<platform::NotificationCenter::ObserverToken> observer_;
};
