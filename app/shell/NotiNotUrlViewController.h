#pragma once
// One notice without a link: its title, text and picture. Showing it marks the notice read
// (database and counter, "loadNumber" posted); a notice that was read already leaves the
// counter as it is. Main thread.
#include <memory>

#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIViewController.h"
#include "session/NotifyModel.h"

class CalculateNotiGetCount;
class DatabaseManager;

class NotiNotUrlViewController : public ui::UIViewController {
public:
    const NotifyModel& model() const { return model_; }
    void setModel(const NotifyModel& model) { model_ = model; }
    std::shared_ptr<DatabaseManager> DManager;
    std::shared_ptr<CalculateNotiGetCount> getCount;
    std::shared_ptr<ui::UILabel> titleLabel, bodyLabel;
    std::shared_ptr<ui::UIImageView> picture;

    void viewDidLoad() override;

    // The member opened the notice: read in the database (found by its stored key, else by its
    // time), the counter lowered when it was unread, the push state's offline flag cleared,
    // "loadNumber" posted. Shared by both notice screens.
    static void markOpened(NotifyModel& model);

private:
    NotifyModel model_;
};
