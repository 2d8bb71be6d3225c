/*
 * Shows the archived contacts by letter and sends one of them an invitation as a text message.
 * Loading the view starts two independent steps: the invitation text is requested from the server
 * and the archive is read into invitationDic. Every table callback goes through section(), which
 * turns a section number into that letter's list. A tap leads to the pop-up, its button to
 * sendInvitation, and the composer's result comes back to messageComposeViewController, which
 * closes the pop-up.
 */
#include "phone/QQInvitationViewController.h"

#include "api/AppClients.h"
#include "api/CallBackClient.h"
#include "base/AppSettings.h"
#include "base/KeyedArchive.h"
#include "phone/QQContactsImport.h"
#include "phone/QQFirstSectionHelper.h"
#include "phone/QQInvitationViewCell.h"
#include "phone/QQPhoneCells.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "platform/ui/packages/Toast.h"
#include "session/AppSession.h"

using namespace ui;

namespace {

// The position of a letter here is its section number, and the letter itself is the key in
// invitationDic.
const std::string kInvitationLetters = QQContactsImport::kSectionLetters;
// Gives section() something lasting to refer to when a letter has no contacts.
const std::vector<QQContactModel> kNoInvitations;

// Takes one byte, which suffices for these letters: 0 gives "A", 26 gives "#". A negative index
// becomes a huge position and makes substr throw.
std::string invitationLetterAt(long i) { return kInvitationLetters.substr(std::size_t(i), 1); }

const char* resultText(MessageComposeResult result) {
    switch (result) {
        case MessageComposeResultCancelled: return "取消发送";
        case MessageComposeResultSent: return "发送邀请短信成功";
        case MessageComposeResultFailed: return "发送失败";
    }
    // Reached only by a value outside the three cases; it is reported as a failure.
    return "发送失败";
}

}  // namespace

QQInvitationViewController::QQInvitationViewController(std::shared_ptr<AppSession> session)
    : session_(std::move(session)) {}

// The screen's layout: a bar with the back button and the title, the list under it.
void QQInvitationViewController::loadView() {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    const double w = screen.size.width, h = screen.size.height;
    auto root = UIView::initWithFrame(screen);
    root->setBackgroundColor(UIColor::whiteColor());
    root->setAccessibilityIdentifier("invitationView");

    auto bar = UIView::initWithFrame(CGRectMake(0, 0, w, kBarHeight));
    bar->setBackgroundColor(QQPhoneAccentColor());
    bar->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    root->addSubview(bar);
    auto title = UILabel::initWithFrame(CGRectMake(80, 20, w - 160, 44));
    title->setText("邀请朋友");
    title->setFont(UIFont::boldSystemFontOfSize(18));
    title->setTextColor(UIColor::whiteColor());
    title->setTextAlignment(NSTextAlignmentCenter);
    bar->addSubview(title);
    auto back = UIButton::buttonWithType(UIButtonTypeCustom);
    back->setAccessibilityIdentifier("invitationBackBtn");
    back->setFrame(CGRectMake(0, 20, 64, 44));
    back->setTitle("返回", UIControlStateNormal);
    back->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    back->addTarget(selfAs<QQInvitationViewController>(), &QQInvitationViewController::backBtnClick,
                    UIControlEventTouchUpInside);
    bar->addSubview(back);

    auto table = UITableView::initWithFrame(CGRectMake(0, kBarHeight, w, h - kBarHeight), UITableViewStylePlain);
    table->setAccessibilityIdentifier("invitationTable");
    table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    table->setDataSource(selfAs<QQInvitationViewController>());
    table->setDelegate(selfAs<QQInvitationViewController>());
    root->addSubview(table);
    // The member is weak; the root view keeps the table alive.
    tableView = table;
    setView(root);
}

void QQInvitationViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    invitationDic.clear();
    if (auto table = tableView.lock()) {
        table->setSectionIndexColor(QQPhoneAccentColor());
        table->setRowHeight(60);
        // Must precede loadInvitations, whose reload makes the table ask for cells under this
        // identifier.
        table->registerCell(QQInvitationViewCell::kReuseIdentifier,
                            [](const std::string& id) { return QQInvitationViewCell::make(id); });
        // An empty footer stops a plain table from drawing separator lines below the last row.
        table->setTableFooterView(UIView::initWithFrame(CGRectZero));
    }
    requestInvitationText();
    loadInvitations();
}

void QQInvitationViewController::backBtnClick() { dismissViewControllerAnimated(true); }

void QQInvitationViewController::requestInvitationText() {
    // A pending request must not keep a closed screen alive; a reply that arrives after it has
    // gone is dropped.
    std::weak_ptr<QQInvitationViewController> weak = selfAs<QQInvitationViewController>();
    session_->clients().callBack->inviterText(
        AppSettings::current()->storeId(), [weak](const api::Result<api::InviterText>& r) {
            auto self = weak.lock();
            // After a failed request the flag stays false, so taps on rows keep doing nothing.
            if (!self || !r.ok()) return;
            self->messageStr = r.value.content + "\n" + r.value.url;
            self->hasInvitationMessage = true;
        });
}

// Whatever the import of this run has got to: an earlier run's archive, or none.
void QQInvitationViewController::loadInvitations() {
    // Emptied before reading, so a missing or unusable archive gives an empty list instead of
    // stale rows, and a second call adds no duplicates.
    invitationDic.clear();
    const auto archive = keyedarchive::unarchiveObjectWithFile(QQFirstSectionHelper::sharedHelper().invitationPath());
    if (archive && archive->is_object())
        for (const auto& [letter, records] : archive->items()) {
            // A letter whose value is not an array is skipped; the other letters still load.
            if (!records.is_array()) continue;
            auto& list = invitationDic[letter];
            for (const auto& r : records) list.push_back(QQContactModel::decode(r));
        }
    // Runs even when nothing was read, so the table matches the emptied dictionary.
    if (auto table = tableView.lock()) table->reloadData();
}

// Looks up with find, because operator[] would add an entry and cannot be used in a const method.
// The returned reference is good only until invitationDic is next cleared.
const std::vector<QQContactModel>& QQInvitationViewController::section(long i) const {
    const auto it = invitationDic.find(invitationLetterAt(i));
    return it == invitationDic.end() ? kNoInvitations : it->second;
}

std::shared_ptr<UIView> QQInvitationViewController::window() {
    auto app = UIApplication::sharedApplication();
    if (auto key = app ? app->keyWindow() : nullptr) return key;
    // Without a key window the view's own is used, but only if the view is loaded, since asking
    // for view() would otherwise load it. The result may be null, so callers check it.
    return isViewLoaded() ? view()->window() : nullptr;
}

// The count is fixed, even with no contacts, so section numbers always match positions in the
// letters.
std::optional<long> QQInvitationViewController::numberOfSectionsInTableView(const Table&) {
    return long(kInvitationLetters.size());
}

long QQInvitationViewController::tableViewNumberOfRowsInSection(const Table&, long s) { return long(section(s).size()); }

UITableViewDataSource::Cell QQInvitationViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                      const NSIndexPath& ip) {
    auto cell = std::dynamic_pointer_cast<QQInvitationViewCell>(
        table->dequeueReusableCellWithIdentifier(QQInvitationViewCell::kReuseIdentifier, ip));
    if (!cell) return nullptr;
    const auto& list = section(ip.section);
    // A row beyond the list leaves the cell's texts as they are rather than reading outside the
    // vector.
    if (ip.row >= 0 && std::size_t(ip.row) < list.size())
        cell->assignWithName(list[std::size_t(ip.row)].name.value_or(""), list[std::size_t(ip.row)].phoneNumber.value_or(""));
    return cell;
}

std::optional<std::string> QQInvitationViewController::tableViewTitleForHeaderInSection(const Table&, long s) {
    // A letter without contacts gets no header, though its section still exists.
    if (section(s).empty()) return std::nullopt;
    return invitationLetterAt(s);
}

// Lists the empty letters too, so that index entry i stands for section i.
std::optional<std::vector<std::string>> QQInvitationViewController::sectionIndexTitlesForTableView(const Table&) {
    std::vector<std::string> titles;
    for (long i = 0; i < long(kInvitationLetters.size()); ++i) titles.push_back(invitationLetterAt(i));
    return titles;
}

void QQInvitationViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& ip) {
    // Done before the checks, so the highlight goes away even when the tap has no further effect.
    table->deselectRowAtIndexPath(ip, true);
    if (!hasInvitationMessage) return;
    const auto& list = section(ip.section);
    if (ip.row < 0 || std::size_t(ip.row) >= list.size()) return;
    // Copied, because the pop-up's button may be pressed after the lists have been reloaded.
    const QQContactModel contact = list[std::size_t(ip.row)];
    messageView = QQMessageView::messageView();
    messageView->showMessageWithTitle(contact.name.value_or(""), messageStr);
    std::weak_ptr<QQInvitationViewController> weak = selfAs<QQInvitationViewController>();
    // The screen owns the pop-up and the pop-up owns this callback; a strong capture of the screen
    // would form a cycle and neither would be freed.
    messageView->callBack = [weak, contact] {
        if (auto self = weak.lock()) self->sendInvitation(contact);
    };
}

void QQInvitationViewController::sendInvitation(const QQContactModel& contact) {
    auto win = window();
    // A device that cannot send texts gets the pop-up closed and a toast, and no composer is
    // created.
    if (!MFMessageComposeViewController::canSendText()) {
        if (messageView) messageView->hideMe();
        if (win) makeToast(win, "此设备没有短消息功能", kToastSeconds, ToastPosition::Center);
        return;
    }
    if (win) ProgressHUD::showHUDAddedTo(win, true);
    auto composer = makeController<MFMessageComposeViewController>();
    composer->body = messageStr;
    composer->recipients = {contact.phoneNumber.value_or("")};
    composer->messageComposeDelegate = selfAs<QQInvitationViewController>();
    // The window is captured so that the indicator is removed from the very window it was added
    // to, even if the key window has changed by then.
    presentViewController(composer, true, [win] {
        if (win) ProgressHUD::hideHUDForView(win, true);
    });
}

void QQInvitationViewController::messageComposeViewController(
    const std::shared_ptr<MFMessageComposeViewController>& controller, MessageComposeResult result) {
    // Worked out before the dismissal, so the completion needs only the text and not the composer.
    const std::string text = resultText(result);
    std::weak_ptr<QQInvitationViewController> weak = selfAs<QQInvitationViewController>();
    // The pop-up has stayed open beneath the composer; it is closed and the toast shown only once
    // the composer has gone, whatever the result.
    controller->dismissViewControllerAnimated(true, [weak, text] {
        auto self = weak.lock();
        if (!self) return;
        if (self->messageView) self->messageView->hideMe();
        if (auto win = self->window()) makeToast(win, text, kToastSeconds, ToastPosition::Center);
    });
}
