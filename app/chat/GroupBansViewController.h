#pragma once
// The members banned from a group, as a grid of tiles (five a row, 60 points each), for the
// group's owner: a long press shows the tiles' delete badges, a tap hides them, a badge lifts
// that ban. Leaving after any lifting was tried posts "GroupBansChanged". Main thread.
#include <memory>
#include <string>
#include <vector>

#include "base/BaseViewController.h"
#include "platform/ui/UIScrollView.h"

class AppSession;
class ContactView;
class KQGroup;
namespace ui {
class UIGestureRecognizer;
}

class GroupBansViewController : public BaseViewController {
public:
    static constexpr const char* kBansChanged = "GroupBansChanged";

    GroupBansViewController(std::shared_ptr<AppSession> session, std::shared_ptr<KQGroup> group);
    static std::shared_ptr<GroupBansViewController> initWithGroup(std::shared_ptr<AppSession> session,
                                                                  std::shared_ptr<KQGroup> group);

    const std::shared_ptr<ui::UIScrollView>& scrollView() const { return scrollView_; }
    bool isUpdate() const { return isUpdate_; }
    bool isEditing() const { return editing_; }
    std::vector<std::shared_ptr<ContactView>> tiles() const;

    void viewDidLoad() override;
    void fetchGroupBans();
    void refreshScrollView();
    void longPressAction(const std::shared_ptr<ui::UIGestureRecognizer>& recognizer);
    void tapView(const std::shared_ptr<ui::UIGestureRecognizer>& recognizer);
    void removeBanAtIndex(long index);
    void back();

private:
    void setTilesEditing(bool editing);
    std::string ownName() const;

    std::shared_ptr<AppSession> session_;
    std::shared_ptr<KQGroup> group_;
    std::shared_ptr<ui::UIScrollView> scrollView_;
    bool isUpdate_ = false, editing_ = false;
};
