#pragma once
// One public group as the service describes it (name, owner, description) with a join button:
// an open group (style 3) is joined at once and the screen goes back; a group that needs the
// owner's approval (style 2) asks for a message and sends the application, staying open. A
// group the member is in already shows the button disabled as "group.joined". Any other style,
// or no group fetched, leaves the button without effect. Main thread.
#include <memory>
#include <string>

#include "chatkit/base/VelkRefreshTableViewController.h"
#include "platform/ui/UIAlertView.h"

class AppSession;
class KQGroup;
namespace ui {
class UIButton;
class UILabel;
}  // namespace ui

class PublicGroupDetailViewController : public VelkRefreshTableViewController, public ui::UIAlertViewDelegate {
public:
    static constexpr double kDescriptionWidth = 220, kDescriptionFontSize = 15;

    static std::shared_ptr<PublicGroupDetailViewController> initWithGroupId(std::shared_ptr<AppSession> session,
                                                                            std::string groupId);
    PublicGroupDetailViewController(std::shared_ptr<AppSession> session, std::string groupId)
        : session_(std::move(session)), groupId_(std::move(groupId)) {}

    const std::string& groupId() const { return groupId_; }
    const std::shared_ptr<KQGroup>& group() const { return group_; }
    const std::shared_ptr<ui::UIView>& headerView();
    const std::shared_ptr<ui::UIView>& footerView();
    const std::shared_ptr<ui::UIButton>& footerButton();
    const std::shared_ptr<ui::UILabel>& nameLabel() const { return nameLabel_; }

    // Whether the member's groups hold this one (same id and publicity); false for null.
    bool isJoined(const std::shared_ptr<KQGroup>& group) const;
    // The description row's height: 50, or the text's wrapped height + 20 when over 30.
    static double descriptionRowHeight(const std::string& description);

    void viewDidLoad() override;
    void fetchGroupInfo();
    void reloadSubviewsInfo();
    void joinAction();
    void showMessageAlertView();
    void joinGroup(const std::string& groupId);
    void applyJoinGroup(const std::string& groupId, const std::string& groupName, const std::string& message);
    void back();

    void alertViewClickedButtonAtIndex(const Alert& alert, long index) override;

    long tableViewNumberOfRowsInSection(const Table&, long) override { return 2; }
    Cell tableViewCellForRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath& indexPath) override;

private:
    std::shared_ptr<AppSession> session_;
    std::string groupId_;
    std::shared_ptr<KQGroup> group_;
    std::shared_ptr<ui::UIView> headerView_, footerView_;
    std::shared_ptr<ui::UIButton> footerButton_;
    std::shared_ptr<ui::UILabel> nameLabel_;
};
