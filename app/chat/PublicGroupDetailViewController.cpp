/*
 * Shows one public group found by its id and lets the member join it or apply to join. viewDidLoad
 * installs the header and footer and starts fetchGroupInfo; its completion stores the group and
 * calls reloadSubviewsInfo, which fills in the name, the join button and the table on the main
 * queue. The button leads to joinAction, where the group's style decides between joinGroup and an
 * alert whose text goes to applyJoinGroup. Until a group has been stored, the cells show empty
 * values. Completions hold the screen weakly, so leaving it early is allowed.
 */
#include "chat/PublicGroupDetailViewController.h"

#include "chat/BackBarButton.h"
#include <algorithm>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQGroupStyleSetting.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UITextField.h"
#include "session/AppSession.h"

using namespace ui;

namespace {
const UIColor kLine = UIColor::colorWithWhite(0.8, 1);

// A title at the left and its value at the right, the value wrapped within the description's
// width when it is long.
class DetailCell : public UITableViewCell {
public:
    using UITableViewCell::UITableViewCell;
    // The base class lays out first, since it would otherwise overwrite these frames. The value
    // column has a fixed width and ends 15 points from the right edge. The title's height is
    // capped at 50, so beside a long description it stays near the top: in a row 120 high the
    // title still takes 50 while the value takes 120.
    void layoutSubviews() override {
        UITableViewCell::layoutSubviews();
        const CGSize size = contentView()->bounds().size;
        const double width = PublicGroupDetailViewController::kDescriptionWidth;
        textLabel()->setFrame(CGRectMake(15, 0, size.width - 15 - width - 10, std::min(size.height, 50.0)));
        detailTextLabel()->setFrame(CGRectMake(size.width - 15 - width, 0, width, size.height));
    }
};
}  // namespace

std::shared_ptr<PublicGroupDetailViewController> PublicGroupDetailViewController::initWithGroupId(
    std::shared_ptr<AppSession> session, std::string groupId) {
    return makeWithStyle<PublicGroupDetailViewController>(UITableViewStylePlain, std::move(session), std::move(groupId));
}

// Built on first use and then kept. This is also where nameLabel_ is created, so it must run
// before reloadSubviewsInfo sets the name; viewDidLoad calls it ahead of the fetch.
const std::shared_ptr<UIView>& PublicGroupDetailViewController::headerView() {
    if (!headerView_) {
        headerView_ = UIView::initWithFrame(CGRectMake(0, 0, 320, 90));
        headerView_->setBackgroundColor(UIColor::whiteColor());
        auto image = UIImageView::initWithFrame(CGRectMake(20, 20, 50, 50));
        image->setImage(UIImage::imageNamed("groupPublicHeader"));
        headerView_->addSubview(image);
        // Starts to the right of the image and ends 20 points before the edge: 320 - 100 gives a
        // width of 220, from x = 80 to 300.
        nameLabel_ = UILabel::initWithFrame(CGRectMake(80, 20, headerView_->frame().size.width - 100, 30));
        nameLabel_->setBackgroundColor(UIColor::clearColor());
        nameLabel_->setAccessibilityIdentifier("publicGroupName");
        headerView_->addSubview(nameLabel_);
        // A hairline along the bottom: 90 - 0.5 puts it at y = 89.5, just inside the header.
        auto line = UIView::initWithFrame(CGRectMake(0, headerView_->frame().size.height - 0.5, headerView_->frame().size.width, 0.5));
        line->setBackgroundColor(kLine);
        headerView_->addSubview(line);
    }
    return headerView_;
}

// Built once, like the header; it creates the button through footerButton, so both share that one
// instance.
const std::shared_ptr<UIView>& PublicGroupDetailViewController::footerView() {
    if (!footerView_) {
        footerView_ = UIView::initWithFrame(CGRectMake(0, 0, 320, 80));
        footerView_->setBackgroundColor(UIColor::whiteColor());
        auto line = UIView::initWithFrame(CGRectMake(0, 0, footerView_->frame().size.width, 0.5));
        line->setBackgroundColor(kLine);
        footerView_->addSubview(line);
        footerView_->addSubview(footerButton());
    }
    return footerView_;
}

const std::shared_ptr<UIButton>& PublicGroupDetailViewController::footerButton() {
    if (!footerButton_) {
        footerButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
        // The margins are 40 at the sides and 20 above and below: 240 wide in 320, and 20 + 40 +
        // 20 fills the footer's 80.
        footerButton_->setFrame(CGRectMake(40, 20, 320 - 80, 40));
        footerButton_->setBackgroundColor(UIColor::colorWithRed(87 / 255.0, 186 / 255.0, 205 / 255.0, 1));
        footerButton_->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
        footerButton_->setTitle(appString("group.join"), UIControlStateNormal);
        // Stays disabled until reloadSubviewsInfo has run, so the button cannot be tapped while
        // the first fetch is pending.
        footerButton_->setEnabled(false);
        footerButton_->setAccessibilityIdentifier("publicGroupJoin");
        footerButton_->addTarget(selfAs<PublicGroupDetailViewController>(), &PublicGroupDetailViewController::joinAction,
                                 UIControlEventTouchUpInside);
    }
    return footerButton_;
}

// Looks in the chat manager's own group list, where an entry must match in both id and public
// flag. Null entries are passed over, and a null group counts as not joined.
bool PublicGroupDetailViewController::isJoined(const std::shared_ptr<KQGroup>& group) const {
    if (!group) return false;
    for (const auto& g : session_->chatManager()->groupList())
        if (g && g->isPublic() == group->isPublic() && g->groupId() == group->groupId()) return true;
    return false;
}

// Measures with the font, width and wrapping that the cell's value label uses; if one side changes
// alone, text is cut off or the row has spare room. The 1e6 leaves the height practically
// unlimited. Up to 30 points of text the row is 50 high, and beyond that the text gets 20 points
// of padding, so the two cases meet: 30 gives 50, 31 gives 51, 90 gives 110.
double PublicGroupDetailViewController::descriptionRowHeight(const std::string& description) {
    const double height = sizeWithFont(description, UIFont::systemFontOfSize(kDescriptionFontSize),
                                       CGSizeMake(kDescriptionWidth, 1e6), NSLineBreakByCharWrapping)
                              .height;
    return height > 30 ? height + 20 : 50;
}

void PublicGroupDetailViewController::viewDidLoad() {
    VelkRefreshTableViewController::viewDidLoad();
    tableView->setBackgroundColor(UIColor::whiteColor());
    // The header and footer are in place before the fetch starts, because its result is written
    // into their label and button.
    tableView->setTableHeaderView(headerView());
    tableView->setTableFooterView(footerView());
    tableView->setAccessibilityIdentifier("publicGroupDetail");
    setBackBarButton(selfAs<PublicGroupDetailViewController>(), "publicGroupDetailBack", &PublicGroupDetailViewController::back);
    fetchGroupInfo();
}

void PublicGroupDetailViewController::back() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void PublicGroupDetailViewController::fetchGroupInfo() {
    showHudInView(*this, view(), appString("loadData"));
    std::weak_ptr<PublicGroupDetailViewController> weak = selfAs<PublicGroupDetailViewController>();
    session_->chatManager()->asyncFetchGroupInfo(
        groupId_, false,
        [weak](std::shared_ptr<KQGroup> group, std::shared_ptr<KQError> error) {
            auto self = weak.lock();
            if (!self) return;
            // Nothing is shown on failure: the screen stays empty.
            self->group_ = error ? nullptr : group;
            self->reloadSubviewsInfo();
            hideHud(*self);
        },
        nullptr);
}

// Posts the update to the main queue, whichever queue the caller is on. The posted block reads
// group_ when it runs, not when it was queued, and does nothing if the screen has gone by then.
void PublicGroupDetailViewController::reloadSubviewsInfo() {
    std::weak_ptr<PublicGroupDetailViewController> weak = selfAs<PublicGroupDetailViewController>();
    platform::DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        const auto& g = self->group_;
        const auto subject = g ? g->groupSubject().value_or("") : std::string();
        // A group without a subject, or no group at all, is shown by the id the screen was opened
        // with.
        self->nameLabel_->setText(subject.empty() ? self->groupId_ : subject);
        auto button = self->footerButton();
        if (self->isJoined(g)) {
            button->setEnabled(false);
            // The title is set for the disabled state, the one shown while the button is off; the
            // title for the normal state is left as it was.
            button->setTitle(appString("group.joined"), UIControlStateDisabled);
        } else {
            button->setEnabled(true);
            button->setTitle(appString("group.join"), UIControlStateNormal);
        }
        self->tableView->reloadData();
    });
}

// Needs the fetched group, since its setting carries the style; without a group or a setting the
// tap does nothing.
void PublicGroupDetailViewController::joinAction() {
    const auto setting = group_ ? group_->groupSetting() : nullptr;
    if (!setting) return;
    switch (setting->groupStyle()) {
        case KQGroupStylePublicApproval:
            // The request is sent only after the alert is confirmed, from
            // alertViewClickedButtonAtIndex.
            showMessageAlertView();
            break;
        case KQGroupStylePublicOpen:
            joinGroup(groupId_);
            break;
        default:
            // Private and anonymous groups cannot be joined from here.
            break;
    }
}

void PublicGroupDetailViewController::showMessageAlertView() {
    // The screen is passed as the alert's delegate, which brings the button tap back to the method
    // below.
    auto alert = UIAlertView::initWithTitle("", appString("saySomething"), selfAs<PublicGroupDetailViewController>(),
                                            appString("cancel"), {appString("ok")});
    alert->setAlertViewStyle(UIAlertViewStylePlainTextInput);
    alert->show();
}

// Cancelling sends nothing. Otherwise the message typed goes out with the group's id and subject;
// an empty message is sent as it is.
void PublicGroupDetailViewController::alertViewClickedButtonAtIndex(const Alert& alert, long index) {
    if (index == alert->cancelButtonIndex()) return;
    auto field = alert->textFieldAtIndex(0);
    const std::string message = field ? field->text() : std::string();
    applyJoinGroup(groupId_, group_ ? group_->groupSubject().value_or("") : std::string(), message);
}

// Success closes the screen without a hint; a failure shows one and stays, so the member can tap
// the button again.
void PublicGroupDetailViewController::joinGroup(const std::string& groupId) {
    showHudInView(*this, view(), appString("group.join.ongoing"));
    std::weak_ptr<PublicGroupDetailViewController> weak = selfAs<PublicGroupDetailViewController>();
    session_->chatManager()->asyncJoinPublicGroup(
        groupId,
        [weak](std::shared_ptr<KQGroup>, std::shared_ptr<KQError> error) {
            auto self = weak.lock();
            if (!self) return;
            hideHud(*self);
            if (error) {
                showHint(appString("group.join.fail"));
                return;
            }
            if (auto nav = self->navigationController()) nav->popViewControllerAnimated(true);
        },
        nullptr);
}

// Unlike joinGroup, this leaves the screen open whatever the outcome, because the member is not in
// the group yet. An error is shown by its own description.
void PublicGroupDetailViewController::applyJoinGroup(const std::string& groupId, const std::string& groupName,
                                                     const std::string& message) {
    showHudInView(*this, view(), appString("group.sendingApply"));
    std::weak_ptr<PublicGroupDetailViewController> weak = selfAs<PublicGroupDetailViewController>();
    session_->chatManager()->asyncApplyJoinPublicGroup(
        groupId, groupName, message,
        [weak](std::shared_ptr<KQGroup>, std::shared_ptr<KQError> error) {
            auto self = weak.lock();
            if (!self) return;
            hideHud(*self);
            showHint(error ? error->description() : appString("group.sendApplyRepeat"));
        },
        nullptr);
}

std::shared_ptr<UITableViewCell> PublicGroupDetailViewController::tableViewCellForRowAtIndexPath(
    const Table& table, const NSIndexPath& indexPath) {
    auto cell = table->dequeueReusableCellWithIdentifier("DetailCell");
    if (!cell) {
        // The look is set only when a cell is created, as a reused cell keeps it. Zero lines means
        // no limit, which lets a long description wrap over the full height computed by
        // descriptionRowHeight.
        cell = makeCell<DetailCell>(UITableViewCellStyleValue1, "DetailCell");
        cell->detailTextLabel()->setTextAlignment(NSTextAlignmentRight);
        cell->detailTextLabel()->setNumberOfLines(0);
        cell->detailTextLabel()->setLineBreakMode(NSLineBreakByCharWrapping);
        cell->detailTextLabel()->setFont(UIFont::systemFontOfSize(kDescriptionFontSize));
    }
    // Both labels are written on each pass, so a cell reused from the other row keeps none of its
    // text. Before the fetch ends, the values are empty strings.
    if (indexPath.row == 0) {
        cell->textLabel()->setText(appString("group.owner"));
        cell->detailTextLabel()->setText(group_ ? group_->owner().value_or("") : std::string());
    } else {
        cell->textLabel()->setText(appString("group.describe"));
        cell->detailTextLabel()->setText(group_ ? group_->groupDescription().value_or("") : std::string());
    }
    return cell;
}

std::optional<double> PublicGroupDetailViewController::tableViewHeightForRowAtIndexPath(const Table&,
                                                                                      const NSIndexPath& indexPath) {
    if (indexPath.row == 0) return 50;
    // Uses the same fallback text as the cell, so a missing group or description is measured as an
    // empty string. The reload in reloadSubviewsInfo has the heights worked out again once the
    // group is there.
    return descriptionRowHeight(group_ ? group_->groupDescription().value_or("") : std::string());
}
