/*
 * Lets the user pick a contact to forward a message to, then replaces the screens on top with a
 * chat with that contact. The screen is its own delegate and data source: it supplies the base
 * list with models completed from the profile cache and receives the tap. A text is sent at once
 * and the chat opens straight after, whereas a picture has to be fetched first and the chat opens
 * from the callback. Both paths end in openChat, which rebuilds the navigation stack in a single
 * step.
 */
#include "chat/ContactListSelectViewController.h"

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/IKQFileMessageBody.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/ChatViewController.h"
#include "chat/UserProfileManager.h"
#include "chatkit/helper/VelkSDKHelper.h"
#include "chatkit/lists/VelkUserModel.h"
#include "chatkit/messages/IMessageModel.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "session/AppSession.h"

using namespace ui;

namespace {

// Name and avatar from the profile cache, when it has the buddy.
void completeFromProfile(IUserModel& model) {
    // Without a buddy or a cached profile the model keeps the name and avatar it already has. With
    // a profile, an empty nickname gives way to the username, so the row does not end up blank.
    const auto buddy = model.buddy();
    if (!buddy) return;
    const auto profile = UserProfileManager::sharedInstance().getUserProfileByUsername(buddy->username());
    if (!profile) return;
    model.setNickname(profile->nickname.empty() ? profile->username : profile->nickname);
    model.setAvatarURLPath(profile->imageUrl);
}

}  // namespace

std::shared_ptr<ContactListSelectViewController> ContactListSelectViewController::make(
    std::shared_ptr<AppSession> session) {
    return makeController<ContactListSelectViewController>(std::move(session));
}

// The base takes a copy of the session and the member then takes the parameter itself. This order
// holds because a base is initialised before the members, so the pointer is not yet moved from
// when the base reads it.
ContactListSelectViewController::ContactListSelectViewController(std::shared_ptr<AppSession> session)
    : VelkUsersListViewController(session), session_(std::move(session)) {}

void ContactListSelectViewController::viewDidLoad() {
    VelkUsersListViewController::viewDidLoad();
    const auto self = selfAs<ContactListSelectViewController>();
    setDelegate(self);
    setDataSource(self);
    setTitle(appString("title.chooseContact"));
    tableView()->setAccessibilityIdentifier("contactListSelect");
    auto back = UIButton::buttonWithType(UIButtonTypeCustom);
    back->setFrame(CGRectMake(0, 0, 44, 44));
    back->setImage(UIImage::imageNamed("ic_back.png"), UIControlStateNormal);
    back->setAccessibilityIdentifier("contactListSelectBack");
    back->addTarget(self, &ContactListSelectViewController::backAction, UIControlEventTouchUpInside);
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::initWithCustomView(back));
}

void ContactListSelectViewController::backAction() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

std::optional<ContactListSelectViewController::Model> ContactListSelectViewController::userListViewControllerModelForBuddy(
    const KQUserListViewControllerDataSource::Screen&, const std::shared_ptr<KQBuddy>& buddy) {
    Model model = VelkUserModel::initWithBuddy(buddy);
    if (model) completeFromProfile(*model);
    return model;
}

std::optional<ContactListSelectViewController::Model>
ContactListSelectViewController::userListViewControllerUserModelForIndexPath(
    const KQUserListViewControllerDataSource::Screen&, const NSIndexPath& indexPath) {
    // A row outside the list yields an optional that holds a null model, which is not the same as
    // an empty optional. Callers have to check both levels.
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= dataArray().size()) return Model{};
    const Model& model = dataArray()[std::size_t(indexPath.row)];
    // The model is shared with the list, so completing it here changes the stored entry too. A
    // profile that reached the cache after the list was built therefore shows up the next time the
    // row is asked for.
    if (model) completeFromProfile(*model);
    return model;
}

void ContactListSelectViewController::userListViewControllerDidSelectUserModel(
    const KQUserListViewControllerDelegate::Screen&, const std::shared_ptr<IUserModel>& userModel) {
    if (!userModel || !userModel->buddy()) return;
    // With no message set the kind is 0, which must match neither the text nor the picture
    // constant, since both branches dereference messageModel_. Kinds other than those two send
    // nothing and just open the chat.
    const std::int64_t kind = messageModel_ ? messageModel_->bodyType() : 0;
    if (kind == KQMessageBodyTypeText) {
        // Not awaited: the chat screens hear how the send ends.
        VelkSDKHelper::sendTextMessage(session_->chatManager(), messageModel_->text(), userModel->buddy()->username(),
                                       KQMessageTypeChat, false, std::nullopt);
    } else if (kind == KQMessageBodyTypeImage) {
        forwardPicture(userModel);
        // Returns here because forwardPicture opens the chat itself, once the picture has been
        // sent; falling through would open it too early.
        return;
    }
    openChat(userModel);
}

void ContactListSelectViewController::forwardPicture(const std::shared_ptr<IUserModel>& userModel) {
    showHudInView(*this, view(), appString("transponding"));
    const std::weak_ptr<ContactListSelectViewController> weak = selfAs<ContactListSelectViewController>();
    // The callback gets its own reference to the message, so setting another one on the screen
    // while the fetch runs does not change what is sent.
    const auto model = messageModel_;
    session_->chatManager()->asyncFetchMessage(
        model->message(), nullptr,
        [weak, model, userModel](const std::shared_ptr<KQMessage>& message, std::shared_ptr<KQError> error) {
            // If the picker was closed during the fetch, the forward is dropped: no picture is
            // sent and no chat opens.
            const auto self = weak.lock();
            if (!self) return;
            std::shared_ptr<UIImage> picture;
            if (!error) {
                // The path known to the model serves only when the fetch returns no message.
                // Otherwise the path comes from the first body of the fetched message, and it is
                // empty if there is no body, if that body is not a file or if it has no local
                // path.
                std::string path = model->fileLocalPath();
                if (message) {
                    const auto& bodies = message->messageBodies();
                    const auto file = bodies.empty() ? nullptr : std::dynamic_pointer_cast<IKQFileMessageBody>(bodies.front());
                    path = file ? file->localPath().value_or("") : std::string();
                }
                if (!path.empty()) picture = UIImage::imageWithContentsOfFile(path);
            }
            hideHud(*self);
            // A failed fetch, an empty path and a file that cannot be read as an image all end
            // here with a null picture. The picker stays open, so the user can choose again.
            if (!picture) {
                showHint(appString("transpondFail"));
                return;
            }
            VelkSDKHelper::sendImageMessageWithImage(self->session_->chatManager(), picture,
                                                     userModel->buddy()->username(), KQMessageTypeChat, false,
                                                     std::nullopt, 1.0f, nullptr);
            self->openChat(userModel);
        },
        platform::DispatchQueue::main());
}

void ContactListSelectViewController::openChat(const std::shared_ptr<IUserModel>& userModel) {
    const auto nav = navigationController();
    if (!nav) return;
    // Works on a copy of the stack and sets it in one go, so there is a single transition and the
    // screens in between are not shown.
    auto stack = nav->viewControllers();
    auto chat = ChatViewController::make(session_, userModel->buddy()->username(), 0);
    if (!chat) return;
    chat->setTitle(userModel->nickname());
    // With the picker on top, this drops it and the screen below it: root, chat, picker becomes
    // root, new chat. A stack of two, such as list and picker, is left whole and the chat goes on
    // top, so going back from it returns to the picker.
    if (stack.size() > 2) stack.erase(stack.end() - 2, stack.end());
    stack.push_back(chat);
    nav->setViewControllers(std::move(stack), true);
}
