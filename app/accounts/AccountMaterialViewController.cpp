/*
 * Shows a member's profile over a wall picture, with the page kind in key choosing the rows, the
 * two buttons and the time of loading. loadData looks in the local database first and asks the
 * server only for what it doesn't find; both ways end in model, dict and the background image,
 * which the table callbacks then read. model feeds the header, the chat title and the settings
 * screen, while dict feeds the detail rows, so a change has to reach both. Replies and
 * notifications hold the page weakly and do nothing once it is gone.
 */
#include "accounts/AccountMaterialViewController.h"

#include <algorithm>
#include <cstdio>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "accounts/AvatarViewer.h"
#include "accounts/ChangeBackgroundImageViewController.h"
#include "accounts/EditingAccountMaterialViewController.h"
#include "accounts/LoginViewController.h"
#include "accounts/MemberCornerSupport.h"
#include "accounts/MoreViewController.h"
#include "chat/ChatViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UTF16.h"
#include "platform/ui/UIAlertAction.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ImageLoader.h"
#include "platform/ui/packages/NavigationBarHelper.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "platform/ui/packages/Toast.h"
#include "api/AppClients.h"
#include "api/MemberClient.h"
#include "session/AppSession.h"
#include "session/DatabaseManager.h"
#include "base/UIViewController+HUD.h"

using platform::Value;
using namespace ui;

namespace {

const UIColor kProfileAccent = UIColor::colorWithRed(0.133, 0.639, 0.573, 1);

std::string profileText(const std::string& key) {
    return platform::Bundle::mainBundle()->localizedStringForKey(key, "", "");
}

// Decides whether the button bar shows and how tall the header row is.
// AccountMaterialICONCell::setKey tests the same three strings to place its views, so a new kind
// has to be added in both places.
bool isPageKind(const std::string& key) { return key == "Self" || key == "Other" || key == "Nearby"; }

}  // namespace

AccountMaterialViewController::AccountMaterialViewController(std::shared_ptr<AppSession> session)
    : session_(std::move(session)) {}

std::shared_ptr<AccountMaterialViewController> AccountMaterialViewController::initWithUserName(
    std::shared_ptr<AppSession> session, const std::string& name, const std::string& key) {
    // Name and kind have to be set before the view loads: viewDidLoad picks the rows, the button
    // texts and the button colours from key once, and a later change of key would not rebuild
    // them.
    auto page = makeController<AccountMaterialViewController>(std::move(session));
    page->userName = name;
    page->key = key;
    return page;
}

AccountMaterialViewController::~AccountMaterialViewController() {
    auto& center = platform::NotificationCenter::defaultCenter();
    // A token of 0 means viewDidLoad never ran, so there is nothing to remove.
    if (remarksObserver_) center.removeObserver(remarksObserver_);
    if (reloadObserver_) center.removeObserver(reloadObserver_);
}

// The bar is clear up to an offset of 50, then turns white evenly over the next 64 points: 82
// gives 1 - 32/64 = 0.5 and 114 gives 1. Beyond that the formula would pass 1, so min caps it.
double AccountMaterialViewController::barAlpha(double y) {
    if (y <= 50) return 0;
    return std::min(1.0, 1 - (114 - y) / 64);
}

void AccountMaterialViewController::loadView() {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    const double w = screen.size.width, h = screen.size.height;
    auto root = UIView::initWithFrame(screen);
    root->setBackgroundColor(UIColor::blackColor());
    // Views are stacked in the order they are added: the wall at the bottom, the table over it and
    // the button bar on top.
    backgroundImage = UIImageView::initWithFrame(screen);
    backgroundImage->setAccessibilityIdentifier("backgroundImage");
    backgroundImage->setContentMode(UIViewContentModeScaleAspectFill);
    backgroundImage->setClipsToBounds(true);
    root->addSubview(backgroundImage);
    tableView = UITableView::initWithFrame(CGRectMake(0, 0, w, h));
    tableView->setAccessibilityIdentifier("profileTable");
    tableView->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    root->addSubview(tableView);
    buttonBar = UIView::initWithFrame(CGRectMake(0, h - 49, w, 49));
    buttonBar->setAccessibilityIdentifier("buttonBar");
    buttonBar->setBackgroundColor(UIColor::whiteColor());
    // Stays hidden until viewDidLoad has found a known page kind; for another kind the table keeps
    // the full height.
    buttonBar->setHidden(true);
    root->addSubview(buttonBar);
    editMaterial = UIButton::buttonWithType(UIButtonTypeCustom);
    // The two buttons share the width with margins and a gap of 10: for w = 320 they span 10 to
    // 155 and 165 to 310.
    editMaterial->setFrame(CGRectMake(10, 7, w / 2 - 15, 35));
    editMaterial->setAccessibilityIdentifier("editMaterial");
    selfBGI = UIButton::buttonWithType(UIButtonTypeCustom);
    selfBGI->setFrame(CGRectMake(w / 2 + 5, 7, w / 2 - 15, 35));
    selfBGI->setAccessibilityIdentifier("selfBGI");
    buttonBar->addSubview(editMaterial);
    buttonBar->addSubview(selfBGI);
    setView(root);
}

void AccountMaterialViewController::viewDidLoad() {
    setTitle("账户信息");
    auto self = selfAs<AccountMaterialViewController>();
    if (key == "Other") {
        // titles and keys run in parallel, since a detail row takes its label and its dict field
        // from the same index. Entry 0 stands for the header row: it counts towards the number of
        // rows, but neither of its texts is read. Only "Other" has the remark row, which makes 7
        // rows instead of 6.
        titles = {"头像", "账号", "备注", "性别", "星座", "出生日期", "现居住地"};
        keys = {"member_icon", "member_name", "remarks", "member_sex", "member_constellation", "member_birthday",
                "member_areainfo"};
    } else {
        titles = {"头像", "账号", "性别", "星座", "出生日期", "现居住地"};
        keys = {"member_icon", "member_name", "member_sex", "member_constellation", "member_birthday", "member_areainfo"};
    }
    std::pair<const char*, const char*> buttons = {"编辑资料", "个性背景"};
    if (key == "Other") buttons = {"发送消息", "更多设置"};
    if (key == "Nearby") buttons = {"打招呼", "加好友"};
    for (auto state : {UIControlStateNormal, UIControlStateHighlighted}) {
        editMaterial->setTitle(buttons.first, state);
        selfBGI->setTitle(buttons.second, state);
        editMaterial->setTitleColor(key == "Self" ? kProfileAccent : UIColor::whiteColor(), state);
        selfBGI->setTitleColor(kProfileAccent, state);
    }
    editMaterial->setBackgroundColor(key == "Self" ? UIColor::whiteColor() : kProfileAccent);
    for (const auto& b : {editMaterial, selfBGI}) {
        b->layer()->cornerRadius = 3;
        b->layer()->masksToBounds = true;
        b->layer()->borderWidth = 0.5;
        b->layer()->borderColor = kProfileAccent;
    }
    if (isPageKind(key)) {
        buttonBar->setHidden(false);
        const CGRect f = tableView->frame();
        // Takes the 49 points of the button bar off the table, so that the last detail row can
        // scroll clear of it.
        tableView->setFrame(CGRectMake(f.origin.x, f.origin.y, f.size.width, view()->bounds().size.height - 49));
    }
    editMaterial->addTarget(self, &AccountMaterialViewController::editMaterialTapped, UIControlEventTouchUpInside);
    selfBGI->addTarget(self, &AccountMaterialViewController::selfBackgroundImage, UIControlEventTouchUpInside);
    // With the class registered, dequeuing by index path makes a row when none can be reused,
    // which is why the cell callback uses the result without a null check. The header row isn't
    // registered; it makes itself in cellWithTabelView.
    tableView->registerClass<AccountMaterialCell>("AccountMaterialCell");
    tableView->setBackgroundColor(UIColor::clearColor());
    tableView->setDataSource(self);
    tableView->setDelegate(self);

    viewer = AvatarViewer::create(view());

    // The notification center keeps these callbacks. A strong pointer in them would keep the page
    // alive, and the destructor that removes the observers would never run.
    std::weak_ptr<AccountMaterialViewController> weak = self;
    auto& center = platform::NotificationCenter::defaultCenter();
    remarksObserver_ = center.addObserver("changeRemarks", nullptr, nullptr, [weak](const platform::Notification& n) {
        if (auto page = weak.lock()) page->changeRemarks(n);
    });
    reloadObserver_ = center.addObserver("laodData", nullptr, nullptr, [weak](const platform::Notification&) {
        if (auto page = weak.lock()) page->dolaodData();
    });

    // A peek at the rows below the header.
    UIView::animateWithDuration(
        0.5, [weak] { if (auto page = weak.lock()) page->tableView->setContentOffset(CGPoint{0, 50}); },
        [weak](bool) {
            if (auto page = weak.lock())
                UIView::animateWithDuration(0.5, [weak] {
                    // The peek goes no further than 50, the last offset at which barAlpha still
                    // gives 0, so the navigation bar stays clear all through it.
                    if (auto p = weak.lock()) p->tableView->setContentOffset(CGPoint{0, 0});
                });
        });

    // "Self" is left out because viewWillAppear loads it, the first time included; loading it here
    // as well would do the work twice.
    if (key == "Other" || key == "Nearby") {
        loadHUD = membercorner::busy(view(), "");
        loadData();
    }
}

void AccountMaterialViewController::viewWillAppear(bool) {
    // The bar belongs to the navigation controller and is shared with the other screens on the
    // stack, so its colour is set again from the table's present offset on each appearance.
    applyBarAlpha(tableView->contentOffset().y);
    if (auto nav = navigationController()) {
        nav->navigationBar()->setTintColor(UIColor::blackColor());
        nav->navigationBar()->setShadowImage(nullptr);
    }
    if (key == "Self") {
        // Each appearance of the own page puts up a new indicator, so one left from the last load
        // is taken down first; loadHUD only remembers the newest.
        hideLoad();
        loadHUD = membercorner::busy(view(), "");
        loadData();
    }
}

void AccountMaterialViewController::applyBarAlpha(double y) {
    if (auto nav = navigationController())
        NavigationBarHelper::setBackgroundColor(nav->navigationBar(), UIColor::colorWithWhite(1, barAlpha(y)));
}

void AccountMaterialViewController::scrollViewDidScroll(const Scroll& scroll) { applyBarAlpha(scroll->contentOffset().y); }

void AccountMaterialViewController::hideLoad() {
    if (loadHUD) loadHUD->hide(true);
}

// The profile and the wall are looked up separately, so one can come from the database while the
// other is requested. A stored profile is shown as it is, with no request to refresh it. Each part
// calls hideLoad when it is shown, so the indicator goes with the first of them and doesn't wait
// for the other. manager has to be set here before any reply arrives, because updateChatUserCache
// uses it.
void AccountMaterialViewController::loadData() {
    manager = DatabaseManager::defaultManager();
    const auto profiles = manager->selectDetailUserInfoWithName(userName);
    const auto walls = manager->selectBackGroundWallWithName(userName);
    if (!profiles.empty()) {
        model = profiles.front();
        // The detail rows read dict and not the model, so a stored profile is turned into the same
        // form a server reply has.
        dict = model->modelToDict();
        tableView->reloadData();
        hideLoad();
    } else {
        requestProfile();
    }
    if (!walls.empty()) reloadBGW(walls.front());
    else requestWall();
}

void AccountMaterialViewController::requestProfile() {
    if (userName.empty()) return;
    // A messaging user name carries the store id behind the 11-digit phone number.
    const std::optional<std::string> memberNameBy =
        key == "Self" ? std::nullopt : std::optional<std::string>(platform::utf16Prefix(userName, 11));
    std::weak_ptr<AccountMaterialViewController> weak = selfAs<AccountMaterialViewController>();
    session_->clients().member->profile(
        membercorner::defaultText(LoginViewController::kUsernameKey),
        membercorner::defaultText(LoginViewController::kStoreIdKey), memberNameBy,
        [weak](const api::Result<api::MemberProfile>& reply) {
            auto self = weak.lock();
            if (!self) return;
            if (reply.failure == api::Failure::network) return self->showConnectionLost();
            if (reply.failure == api::Failure::notJson) return;  // no body
            if (reply.failure == api::Failure::fail) {
                // The toast goes on the window because the page is popped right after it, and a
                // toast on the page's own view would leave with the page.
                if (auto window = self->view()->window())
                    makeToast(window, reply.errorText, kToastSeconds, ToastPosition::Center);
                if (auto nav = self->navigationController()) nav->popViewControllerAnimated(true);
                return;
            }
            // Other failures stop here, so the profile already on screen isn't replaced by the
            // value of a failed reply.
            if (!reply.ok()) return;
            // Both have to be set before the next call, which takes the avatar from dict and the
            // name, nickname and remark from model.
            self->dict = reply.value.datas;
            self->model = reply.value.model;
            self->updateChatUserCache();
            self->tableView->reloadData();
            self->hideLoad();
        });
}

void AccountMaterialViewController::showConnectionLost() {
    hideLoad();
    membercorner::textHint(view(), "链接超时,请检查网络", kHintSeconds);
}

void AccountMaterialViewController::updateChatUserCache() {
    // The stored chat user is found by member_name, so without one there is no entry to update.
    if (!model || !model->member_name) return;
    const auto avatar = membercorner::text(dict, "member_avatar");
    manager->updateVelkUserInfoWithID(*model->member_name, model->member_nickname,
                                      membercorner::avatarURL(avatar.value_or("")), model->remarks);
}

void AccountMaterialViewController::requestWall() {
    if (userName.empty()) return;
    std::weak_ptr<AccountMaterialViewController> weak = selfAs<AccountMaterialViewController>();
    // Unlike the profile request, this one sends userName uncut.
    session_->clients().member->wall(
        userName, membercorner::defaultText(LoginViewController::kStoreIdKey),
        [weak](const api::Result<std::optional<std::string>>& reply) {
            auto self = weak.lock();
            if (!self) return;
            if (reply.failure == api::Failure::network) return self->showConnectionLost();
            // A reply that isn't JSON leaves the present background alone. Other replies go on to
            // the image loader, with an empty wall name when none came, and "backImage" stands in
            // while the picture loads.
            if (reply.failure != api::Failure::notJson)
                ImageLoader::setImageWithURL(self->backgroundImage, membercorner::wallURL(reply.value.value_or("")),
                                             UIImage::imageNamed("backImage"), ImageLoaderRefreshCached);
            self->hideLoad();
        });
}

void AccountMaterialViewController::reloadBGW(const Value& row) {
    const auto wall = membercorner::text(row, "BGWall");
    // A row without a wall text gets the bundled picture directly, with no download.
    if (!wall) backgroundImage->setImage(UIImage::imageNamed("backImage"));
    else
        ImageLoader::setImageWithURL(backgroundImage, membercorner::wallURL(*wall), UIImage::imageNamed("backImage"),
                                     ImageLoaderRefreshCached);
    hideLoad();
}

long AccountMaterialViewController::tableViewNumberOfRowsInSection(const Table&, long) { return long(titles.size()); }

std::optional<double> AccountMaterialViewController::tableViewHeightForRowAtIndexPath(const Table&,
                                                                                     const NSIndexPath& indexPath) {
    // The header fills the page so that the detail rows begin just out of sight: on a screen 568
    // high it is 520 tall, while the table beside the button bar shows 519.
    if (indexPath.row == 0) return isPageKind(key) ? UIScreen::mainScreen()->bounds().size.height - 48 : 44;
    return 44;
}

std::shared_ptr<UITableViewCell> AccountMaterialViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                              const NSIndexPath& indexPath) {
    if (indexPath.row == 0) {
        auto cell = AccountMaterialICONCell::cellWithTabelView(table);
        cell->setBackgroundColor(UIColor::clearColor());
        cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
        // The row holds its delegate weakly, so the table's rows don't keep the page that owns the
        // table alive.
        cell->delegate = selfAs<AccountMaterialViewController>();
        // Half of the picture's 80 points, which together with the clipping makes it a circle.
        cell->icon->layer()->cornerRadius = 40;
        cell->icon->layer()->masksToBounds = true;
        cell->icon->layer()->borderColor = UIColor::whiteColor();
        cell->icon->layer()->borderWidth = 2;
        if (model) {
            ImageLoader::setImageWithURL(cell->icon, membercorner::avatarURL(model->member_avatar.value_or("")),
                                         UIImage::imageNamed("user"), ImageLoaderRefreshCached);
            if (!model->isNull("member_nickname")) cell->nickName->setText(model->member_nickname.value_or(""));
            if (!model->isNull("member_signature")) cell->sign->setText(model->member_signature.value_or(""));
        }
        cell->setKey(key);
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<AccountMaterialCell>(
        table->dequeueReusableCellWithIdentifier("AccountMaterialCell", indexPath));
    auto back = UIImageView::initWithImage(UIImage::imageNamed("bg_black60"));
    cell->setBackgroundView(back);
    cell->setBackgroundColor(UIColor::clearColor());
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    const auto row = std::size_t(indexPath.row);
    cell->type->setText(titles[row]);
    if (dict.is_object()) {
        // A nearby member's account name is masked, and the real value isn't put into the field at
        // all. The test goes by the title text, so it has to match the entry in titles.
        if (key == "Nearby" && titles[row] == "账号") {
            cell->info->setText("***********");
        } else {
            const auto it = dict.find(keys[row]);
            if (it == dict.end()) cell->info->setText("");
            else if (it->is_string()) cell->info->setText(it->get<std::string>());
            else if (it->is_number()) cell->info->setText(it->dump());
            // a null value leaves the field as it is
        }
    }
    return cell;
}

void AccountMaterialViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& indexPath) {
    table->deselectRowAtIndexPath(indexPath, false);
    // Only the header row of the own page leads anywhere. A tap on the picture inside that row is
    // reported separately, through the delegate, and opens the viewer.
    if (key == "Self" && indexPath.row == 0) push(ChangeBackgroundImageViewController::initWithUserID(session_, userName));
}

void AccountMaterialViewController::push(const std::shared_ptr<UIViewController>& screen) {
    // Has to be set before the push, as the navigation controller reads it while pushing.
    screen->setHidesBottomBarWhenPushed(true);
    if (auto nav = navigationController()) nav->pushViewController(screen, true);
}

void AccountMaterialViewController::AccountMaterialICONCliekd(const std::shared_ptr<UIImageView>& icon) {
    // Opens the image the row holds at that moment, which is the "user" placeholder if the avatar
    // hasn't loaded yet.
    viewer->open(icon->image());
}

// Writes the new remark to both copies: dict for the remark row, model for the chat title, the
// settings screen and the stored chat user. A note without a remark text changes nothing. The page
// may not have a profile yet, so an empty model and an empty object are made first where needed.
void AccountMaterialViewController::changeRemarks(const platform::Notification& note) {
    const auto remark = membercorner::text(note.userInfo, "remarks");
    if (!remark) return;
    if (!model) model = AccountInformationModel{};
    model->remarks = *remark;
    model->nulls.erase("remarks");
    if (!dict.is_object()) dict = Value::object();
    dict["remarks"] = *remark;
    tableView->reloadData();
    updateChatUserCache();
}

void AccountMaterialViewController::dolaodData() { loadData(); }

void AccountMaterialViewController::editMaterialTapped() {
    // The button's title decides the action, so these texts have to stay equal to the ones
    // viewDidLoad sets; translating or rewording only one side would leave the button dead.
    const std::string title = editMaterial->titleForState(UIControlStateNormal).value_or("");
    if (title == "编辑资料") {
        push(EditingAccountMaterialViewController::initWithUsrName(session_, userName));
        return;
    }
    if (title != "发送消息" && title != "打招呼") return;
    std::optional<std::string> chatTitle;
    // The remark comes first, then the nickname, then the account name, and "聊天" if none is there.
    // An empty remark is passed over: remark "" with nickname "Ann" gives "Ann".
    if (model && model->remarks && !model->remarks->empty()) chatTitle = *model->remarks;
    else if (model && model->member_nickname) chatTitle = *model->member_nickname;
    else if (model && model->member_name && !model->member_name->empty()) chatTitle = *model->member_name;
    // The chat screen, one-to-one (conversation type 0) with the page's member.
    auto chat = ChatViewController::make(session_, userName, 0);
    if (!chat) return;
    chat->setTitle(chatTitle.value_or("聊天"));
    push(chat);
}

void AccountMaterialViewController::selfBackgroundImage() {
    // Chosen by title in the same way as editMaterialTapped, with the same need to match
    // viewDidLoad.
    const std::string title = selfBGI->titleForState(UIControlStateNormal).value_or("");
    if (title == "个性背景") {
        push(ChangeBackgroundImageViewController::initWithUserID(session_, userName));
    } else if (title == "更多设置") {
        auto more = makeController<MoreViewController>(session_);
        // The loaded account name is preferred; before a profile has arrived, the first 11 units
        // of userName take its place.
        more->member_nameby = model && model->member_name ? *model->member_name : platform::utf16Prefix(userName, 11);
        // A page opened with the member's messaging name (the number and their store's
        // suffix) blocks that name, whatever their store; a bare number follows the build.
        if (platform::utf16Prefix(userName, 11) != userName) more->member_chatter = userName;
        more->member_remarks = model ? model->remarks : std::nullopt;
        more->blacklist = model ? model->blacklist : std::nullopt;
        push(more);
    } else if (title == "加好友") {
        if (didBuddyExist()) {
            std::string text = profileText("friend.repeat");
            // Puts the user name in place of the first "%@"; a text without one is shown
            // unchanged.
            if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, userName);
            UIAlertView::initWithTitle(text, "", nullptr, profileText("ok"))->show();
            return;
        }
        showMessageAlertView();
    }
}

bool AccountMaterialViewController::didBuddyExist() {
    // A name match alone isn't enough: an entry whose follow state is None doesn't count as a
    // friend, so a request can still be sent to that member.
    for (const auto& buddy : session_->chatManager()->buddyList())
        if (buddy && buddy->username() == userName && buddy->followState() != KQBuddyFollowStateNone) return true;
    return false;
}

void AccountMaterialViewController::showMessageAlertView() {
    const std::string nickname = membercorner::defaultText(LoginViewController::kNicknameKey);
    auto alert = UIAlertController::alertControllerWithTitle(std::nullopt, "好友申请", UIAlertControllerStyleAlert);
    alert->addTextFieldWithConfigurationHandler([nickname](const std::shared_ptr<UITextField>& field) {
        field->setText("我是" + nickname);
    });
    std::weak_ptr<AccountMaterialViewController> weak = selfAs<AccountMaterialViewController>();
    // The alert owns its actions and an action owns its callback, so a strong pointer to the alert
    // in there would form a cycle that never gets freed.
    std::weak_ptr<UIAlertController> weakAlert = alert;
    alert->addAction(UIAlertAction::actionWithTitle(profileText("cancel"), UIAlertActionStyleCancel, nullptr));
    alert->addAction(UIAlertAction::actionWithTitle(profileText("ok"), UIAlertActionStyleDefault,
                                                    [weak, weakAlert, nickname](const std::shared_ptr<UIAlertAction>&) {
        auto self = weak.lock();
        auto a = weakAlert.lock();
        if (!self) return;
        const std::string typed = a && !a->textFields().empty() ? a->textFields().front()->text() : std::string();
        // With nickname "Ann" and the suggested text left as it is, the request reads
        // "Ann:我是Ann(来自附近的人)".
        const std::string message = nickname + ":" + typed + "(来自附近的人)";
        std::shared_ptr<KQError> error;
        self->session_->chatManager()->addBuddy(self->userName, message, &error);
        // addBuddy reports failure only through this pointer, which stays null on success. After a
        // failure the page remains open so the member can try again; after a success it is popped.
        if (error) {
            showHint(profileText("friend.sendApplyFail"));
            return;
        }
        showHint(profileText("friend.sendApplySuccess"));
        if (auto nav = self->navigationController()) nav->popViewControllerAnimated(true);
    }));
    presentViewController(alert, true);
}
