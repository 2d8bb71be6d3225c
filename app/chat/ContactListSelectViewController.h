#pragma once
// The forward target picker: the member's friends (the kit's buddy list, blocked ones left out,
// names and avatars from the profile cache); choosing one forwards the chat's message to him as
// a new message of this member, without the original's ext (text as is; a picture fetched from
// the service first when it is not on the device, then sent at quality 1.0) and opens the chat
// with him: in place of the chat it came from and the picker when the stack holds more than two
// screens, pushed on top otherwise. A failed picture forward hides "transponding", shows
// "transpondFail" as a hint and the picker stays. Main thread.
#include <memory>
#include <optional>

#include "chatkit/lists/VelkUsersListViewController.h"

class IMessageModel;

class ContactListSelectViewController : public VelkUsersListViewController,
                                        public KQUserListViewControllerDelegate,
                                        public KQUserListViewControllerDataSource {
public:
    using Model = std::shared_ptr<IUserModel>;
    static std::shared_ptr<ContactListSelectViewController> make(std::shared_ptr<AppSession> session);
    explicit ContactListSelectViewController(std::shared_ptr<AppSession> session);

    const std::shared_ptr<IMessageModel>& messageModel() const { return messageModel_; }
    void setMessageModel(std::shared_ptr<IMessageModel> model) { messageModel_ = std::move(model); }

    void viewDidLoad() override;
    void backAction();

    std::optional<Model> userListViewControllerModelForBuddy(const KQUserListViewControllerDataSource::Screen&,
                                                             const std::shared_ptr<KQBuddy>& buddy) override;
    std::optional<Model> userListViewControllerUserModelForIndexPath(const KQUserListViewControllerDataSource::Screen&,
                                                                     const ui::NSIndexPath& indexPath) override;
    void userListViewControllerDidSelectUserModel(const KQUserListViewControllerDelegate::Screen&,
                                                  const std::shared_ptr<IUserModel>& userModel) override;

private:
    void openChat(const std::shared_ptr<IUserModel>& userModel);
    void forwardPicture(const std::shared_ptr<IUserModel>& userModel);

    std::shared_ptr<AppSession> session_;
    std::shared_ptr<IMessageModel> messageModel_;
};
