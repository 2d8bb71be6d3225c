/*
 * Shows one post and its comments in a table above an input bar, and sends the user's delete,
 * like, comment and reply requests. Taps in the cells arrive through delegate methods, and the
 * screen changes its data only when the server answers "ok". cellFrame and commentArray hold what
 * the table shows and must be filled before the view loads, as pushFromTimeline does. isComment
 * and pubCommentCellFrame decide what Send does: comment on the post, or reply to the row tapped
 * last. Request and notification callbacks hold the controller weakly, so a late answer after it
 * is gone does nothing.
 */
#include "circle/SelfDynamicInformationViewController.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>

#include "accounts/LoginViewController.h"
#include "api/AppClients.h"
#include "api/FriendCircleClient.h"
#include "circle/QQComplaintViewController.h"
#include "circle/SelfDynamicFrames.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NSValue.h"
#include "platform/ui/UIAlertAction.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ImageLoader.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "session/AppSession.h"

using namespace ui;
using platform::Value;

namespace {

std::string defaultText(const char* key) {
    // A key that was never stored reads as empty text, so callers need no check of their own.
    return platform::UserDefaults::standardUserDefaults().stringForKey(key).value_or("");
}

CGSize screenSize() { return UIScreen::mainScreen()->bounds().size; }

}  // namespace

// The bar sits at the bottom of the screen's view, which may begin under a navigation bar; the
// keyboard counts by what it covers of that view.
CGSize SelfDynamicInformationViewController::barArea() {
    // Converting to a null view gives window coordinates, so the view's bottom can be compared
    // with the keyboard's top. For a view from 64 to 667 and a keyboard starting at 409, 258 is
    // covered and the area is 603 - 258 = 345 high.
    const CGRect inWindow = view()->convertRectToView(view()->bounds(), nullptr);
    const double bottom = inWindow.origin.y + inWindow.size.height;
    // The lower bound of 0 serves a keyboard that begins below the view: the area then keeps its
    // full height instead of growing. Before a keyboard was ever shown the stored height is 0 and
    // nothing counts as covered.
    const double covered = keyboardFrame.size.height > 0 ? std::max(0.0, bottom - keyboardFrame.origin.y) : 0;
    return CGSizeMake(view()->bounds().size.width, view()->bounds().size.height - covered);
}

namespace {

}  // namespace

SelfDynamicInformationViewController::SelfDynamicInformationViewController(std::shared_ptr<AppSession> session)
    : session_(std::move(session)) {}

// Builds one laid-out row per entry of the post's "comment" array, in the server's order. A post
// that is no object, or whose "comment" is missing or no array, gives an empty list and never
// null.
std::shared_ptr<SelfDynamicCommentRows> SelfDynamicInformationViewController::commentRowsOf(const Value& post) {
    auto rows = std::make_shared<SelfDynamicCommentRows>();
    const auto list = post.is_object() ? post.find("comment") : post.end();
    if (list == post.end() || !list->is_array()) return rows;
    for (const auto& c : *list) {
        auto row = std::make_shared<SelfDynamicCommentInfoCellFrame>();
        row->setModel(QQCommentModel::commentModelWithDictionary(c));
        rows->push_back(row);
    }
    return rows;
}

// Lays out the post and fills every field the table reads before the push, because the push may
// load the view. Without a navigation controller the screen is still built and returned, just not
// shown.
std::shared_ptr<SelfDynamicInformationViewController> SelfDynamicInformationViewController::pushFromTimeline(
    const std::shared_ptr<AppSession>& session, const std::shared_ptr<UINavigationController>& nav,
    const std::shared_ptr<SelfDynamicModel>& post, const std::shared_ptr<SelfDynamicCommentRows>& rows,
    const std::string& userNick, NSIndexPath indexPath) {
    auto frame = std::make_shared<SelfDynamicCommentCellFrame>();
    frame->setModel(post);
    auto detail = makeController<SelfDynamicInformationViewController>(session);
    // Has to be set before the push, since the navigation controller reads it while pushing.
    detail->setHidesBottomBarWhenPushed(true);
    detail->userNick = userNick;
    detail->cellFrame = frame;
    detail->indexPath = indexPath;
    // The list is shared with the caller, not copied: a comment added or deleted here changes the
    // caller's rows too. A null list is replaced by an empty one because the table and the answers
    // dereference commentArray without a check.
    detail->commentArray = rows ? rows : std::make_shared<SelfDynamicCommentRows>();
    if (nav) nav->pushViewController(detail, true);
    return detail;
}

// The photo viewer is a subview of the window, not of this controller's view, so it would stay on
// screen after the controller is gone unless it is removed here. The observers are dropped by the
// tokens kept when they were added.
SelfDynamicInformationViewController::~SelfDynamicInformationViewController() {
    for (auto token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    if (bigBack_) bigBack_->removeFromSuperview();
}

void SelfDynamicInformationViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setTitle("动态详情");
    view()->setBackgroundColor(UIColor::whiteColor());
    const CGSize screen = screenSize();
    auto self = selfAs<SelfDynamicInformationViewController>();
    tableView_ = UITableView::initWithFrame(view()->bounds(), UITableViewStylePlain);
    // The bounds at load time may not be the final ones, so the table follows the view's later
    // size changes.
    tableView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    tableView_->setAccessibilityIdentifier("detailTable");
    tableView_->setDataSource(self);
    tableView_->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    tableView_->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView_->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    tableView_->setUserInteractionEnabled(true);
    view()->addSubview(tableView_);

    const CGSize area = barArea();
    // 32 is the bar's resting height, with its lower edge on the bottom of the free area. It is
    // added after the table and therefore lies above it.
    inputView_ = SelfDynamicInputView::initWithFrame(CGRectMake(0, area.height - 32, area.width, 32));
    inputView_->delegate = std::static_pointer_cast<SelfDynamicInputViewDelegate>(self);
    inputView_->setAccessibilityIdentifier("detailBar");
    // The flexible top margin keeps the bar at the bottom edge when the view's height changes.
    inputView_->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleWidth);
    view()->addSubview(inputView_);

    auto tap = UITapGestureRecognizer::initWithTarget(self, &SelfDynamicInformationViewController::hideKeyBoard);
    // A tap on the table puts the keyboard away, yet the touch must still reach the buttons in the
    // cells; by default the recognizer would cancel it for them.
    tap->setCancelsTouchesInView(false);
    tableView_->addGestureRecognizer(tap);

    // The viewer covers the whole screen, navigation bar included, which is why it goes into the
    // window. It is built once, hidden, and reused for each photo.
    bigBack_ = UIView::initWithFrame(CGRectMake(0, 0, screen.width, screen.height));
    bigBack_->setBackgroundColor(UIColor::blackColor());
    bigBack_->setAlpha(1);
    bigBack_->setHidden(true);
    bigBack_->setAccessibilityIdentifier("detailViewer");
    // The picture leaves 64 free at the top and 113 - 64 = 49 at the bottom: on a screen 667 high
    // it runs from 64 to 618.
    bigImage_ = UIImageView::initWithFrame(CGRectMake(0, 64, screen.width, screen.height - 113));
    bigImage_->setBackgroundColor(UIColor::blackColor());
    bigImage_->setContentMode(UIViewContentModeScaleAspectFill);
    // Aspect fill makes the picture overlap its frame when the proportions differ; clipping cuts
    // off what sticks out.
    bigImage_->setClipsToBounds(true);
    bigBack_->addSubview(bigImage_);
    bigBack_->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(self, &SelfDynamicInformationViewController::hiden));
    if (auto window = UIApplication::sharedApplication()->keyWindow()) window->addSubview(bigBack_);

    // The notification center keeps these blocks until the destructor removes them. A strong
    // pointer in them would keep the controller alive, and the destructor would never run.
    std::weak_ptr<SelfDynamicInformationViewController> weak = self;
    auto& center = platform::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(UIKeyboardWillShowNotification, nullptr, nullptr,
                                            [weak](const platform::Notification& n) {
                                                if (auto s = weak.lock()) s->keyboardWasShown(n.userInfo);
                                            }));
    observers_.push_back(center.addObserver(UIKeyboardWillHideNotification, nullptr, nullptr,
                                            [weak](const platform::Notification&) {
                                                if (auto s = weak.lock()) s->keyboardWillBeHidden();
                                            }));
}

void SelfDynamicInformationViewController::viewWillAppear(bool animated) {
    BaseViewController::viewWillAppear(animated);
    // The like state is read from the post at each appearance, so a change made elsewhere while
    // the screen was covered is picked up. Without a post it counts as not liked.
    isLike = cellFrame && cellFrame->model() ? cellFrame->model()->isshowlike : 0;
    isComment = true;
}

// ---- the table

long SelfDynamicInformationViewController::tableViewNumberOfRowsInSection(const Table&, long section) {
    // Section 0 holds the post, as one row or none; the other section holds the comments, one row
    // for each entry.
    if (section == 0) return cellFrame ? 1 : 0;
    return long(commentArray->size());
}

std::shared_ptr<UITableViewCell> SelfDynamicInformationViewController::tableViewCellForRowAtIndexPath(
    const Table& table, const NSIndexPath& ip) {
    if (ip.section == 0) {
        auto cell = SelfDynamicCommentCell::cellWithTabelView(table);
        cell->setCellFrame(cellFrame);
        // The cast picks the right one of the controller's delegate bases. The delegate is set at
        // each bind because the table hands out cells again.
        cell->delegate = std::static_pointer_cast<SelfDyanamicCommentCellDelegate>(selfAs<SelfDynamicInformationViewController>());
        return cell;
    }
    auto cell = SelfDynamicCommentInfoCell::cellWithTableView(table);
    cell->setCellFrame(commentArray->at(std::size_t(ip.row)));
    cell->delegate = std::static_pointer_cast<SelfDynamicCommentInfoCellDelegate>(selfAs<SelfDynamicInformationViewController>());
    return cell;
}

std::optional<double> SelfDynamicInformationViewController::tableViewHeightForRowAtIndexPath(const Table&,
                                                                                            const NSIndexPath& ip) {
    // The frames worked out their heights when the model was set, so nothing is measured while
    // scrolling.
    if (ip.section == 0) return cellFrame ? cellFrame->cellHeight : 0;
    return commentArray->at(std::size_t(ip.row))->cellHeight;
}

// ---- requests

void SelfDynamicInformationViewController::showTimedHint(const std::string& text) {
    auto hud = ProgressHUD::showHUDAddedTo(view(), true);
    hud->setUserInteractionEnabled(false);  // a hint lets touches through
    hud->setMode(ProgressHUDMode::Text);
    hud->setLabelText(text);
    hud->setMargin(10);
    hud->setYOffset(150);
    // Takes the hint out of the view once hidden, so repeated hints don't pile up there.
    hud->setRemoveFromSuperViewOnHide(true);
    hud->hide(true, 3);
}

// Asks the server to delete the post and leaves the screen only on success. A network failure
// passes silently, while a refusal shows the server's text if there is one; in both cases the post
// stays open.
void SelfDynamicInformationViewController::deleteDynamic(const std::shared_ptr<SelfDynamicCommentCellFrame>& frame) {
    if (!frame || !frame->model()) return;
    const auto& post = *frame->model();
    std::weak_ptr<SelfDynamicInformationViewController> weak = selfAs<SelfDynamicInformationViewController>();
    session_->clients().friendCircle->deletePost(
        post.member_name, defaultText("doublestoreid"), post.friend_id, LoginViewController::signInKey().value_or(""),
        [weak](const api::Result<api::Done>& r) {
            auto self = weak.lock();
            if (!self || r.failure == api::Failure::network) return;
            if (!r.ok()) {
                if (!r.errorText.empty()) self->showTimedHint(r.errorText);
                return;
            }
            // The position was handed in at the push and goes back under "Key", so that an
            // observer can find the row of the deleted post. It is posted before the pop, while
            // this controller still has its navigation controller.
            platform::NotificationCenter::defaultCenter().post(
                kDeleteCell, nullptr, Value{{"Key", Value{{"section", self->indexPath.section}, {"row", self->indexPath.row}}}});
            if (auto nav = self->navigationController()) nav->popViewControllerAnimated(true);
        });
}

// Sends the opposite of the current state: isLike 0 asks for a like, anything else takes it back.
// The cell's button and the post are held weakly, since either may be gone when the answer comes.
void SelfDynamicInformationViewController::likeDynamic(const std::shared_ptr<SelfDynamicCommentCellFrame>& frame,
                                                       const std::shared_ptr<SelfDynamicCommentCell>& cell) {
    if (!frame || !frame->model() || !cell) return;
    const bool like = isLike == 0;
    std::weak_ptr<SelfDynamicInformationViewController> weak = selfAs<SelfDynamicInformationViewController>();
    std::weak_ptr<UIButton> button = cell->good;
    std::weak_ptr<SelfDynamicModel> weakPost = frame->model();
    session_->clients().friendCircle->like(
        defaultText("username"), defaultText("doublestoreid"), frame->model()->friend_id, like,
        [weak, button, weakPost, like](const api::Result<api::Done>& r) {
            auto self = weak.lock();
            // The state flips with the server's "ok", so a refused or lost like leaves it.
            if (!self || !r.ok()) return;
            // Uses the direction captured when the request was sent, not a fresh flip of isLike,
            // so the state matches what the server was asked for.
            self->isLike = like ? 1 : 0;
            auto b = button.lock();
            if (b) self->reloadLikeButtonUserInterfaceWith(like ? "add" : "sub", b);
            // The record follows, so a rebound cell, the next appearance and the timeline agree.
            if (auto post = weakPost.lock()) {
                post->isshowlike = like ? 1 : 0;
                // The count is taken from the button's title, so this must come after the reload
                // above has changed it. A button without a title leaves the old count in place.
                if (b) post->likecount = b->titleForState(UIControlStateNormal).value_or(post->likecount);
            }
        });
}

void SelfDynamicInformationViewController::reloadLikeButtonUserInterfaceWith(const std::string& key,
                                                                             const std::shared_ptr<UIButton>& button) {
    if (!button) return;
    // The title itself is the counter: "12" becomes "13" with "add" and "11" with any other key. A
    // missing title or one that doesn't start with a number counts as 0.
    const long count = std::strtol(button->titleForState(UIControlStateNormal).value_or("").c_str(), nullptr, 10);
    const bool add = key == "add";
    const std::string title = std::to_string(add ? count + 1 : count - 1);
    const auto image = UIImage::imageNamed(add ? "prev_thumbupicon" : "nor_thumbupicon");
    // Both states are set, or a pressed button would show the old count and icon.
    for (unsigned state : {unsigned(UIControlStateNormal), unsigned(UIControlStateHighlighted)}) {
        button->setTitle(title, state);
        button->setImage(image, state);
    }
}

// Turns a record shaped like the server's comment entries into a laid-out row at the end of the
// list. The record is taken by value, so adding the id leaves the sender's copy alone.
void SelfDynamicInformationViewController::addRow(Value record, const std::optional<std::string>& id) {
    // The id the server gave lets the row be deleted before the list is loaded again.
    if (id) record["id"] = *id;
    auto row = std::make_shared<SelfDynamicCommentInfoCellFrame>();
    row->setModel(QQCommentModel::commentModelWithDictionary(record));
    commentArray->push_back(row);
    tableView_->reloadData();
}

// Sends a comment on the post itself, type "0". Nothing appears in the list until the server
// accepts it, and a failure adds no row.
void SelfDynamicInformationViewController::commentDynamic(const std::string& text) {
    if (!cellFrame || !cellFrame->model()) return;
    api::CircleComment c;
    c.memberName = defaultText("username");
    c.friendId = cellFrame->model()->friend_id;
    c.content = text;
    c.commentType = "0";
    // The same keys a loaded comment has, so the new row can be built by
    // commentModelWithDictionary without loading the list again. It is put together before sending
    // and travels with the callback.
    Value record{{"content", text}, {"member_name", defaultText("username")}, {"member_nickname", defaultText("nickname")},
                 {"friend_id", cellFrame->model()->friend_id}, {"comment_type", "0"}};
    std::weak_ptr<SelfDynamicInformationViewController> weak = selfAs<SelfDynamicInformationViewController>();
    session_->clients().friendCircle->comment(c, defaultText("doublestoreid"),
                                              [weak, record](const api::Result<std::optional<std::string>>& r) {
                                                  auto self = weak.lock();
                                                  if (self && r.ok()) self->addRow(record, r.value);
                                              });
}

// Works like commentDynamic but with type "1" and the answered comment's author and id. It returns
// without sending when no row was chosen or the row has no model.
void SelfDynamicInformationViewController::reply(const std::string& text,
                                                 const std::shared_ptr<SelfDynamicCommentInfoCellFrame>& row) {
    if (!cellFrame || !cellFrame->model() || !row || !row->model()) return;
    const auto& target = *row->model();
    api::CircleComment c;
    c.memberName = defaultText("username");
    c.byName = target.member_name;
    c.byNickname = target.member_nickname;
    c.commentId = target.thisID;
    c.friendId = cellFrame->model()->friend_id;
    c.content = text;
    c.commentType = "1";
    Value record{{"content", text}, {"member_name", defaultText("username")}, {"member_nickname", defaultText("nickname")},
                 {"friend_id", cellFrame->model()->friend_id}, {"comment_type", "1"}};
    // The target's names are optional. An absent one leaves its key out of the record, as opposed
    // to storing an empty name.
    if (target.member_name) record["by_name"] = *target.member_name;
    if (target.member_nickname) record["by_nickname"] = *target.member_nickname;
    std::weak_ptr<SelfDynamicInformationViewController> weak = selfAs<SelfDynamicInformationViewController>();
    session_->clients().friendCircle->comment(c, defaultText("doublestoreid"),
                                              [weak, record](const api::Result<std::optional<std::string>>& r) {
                                                  auto self = weak.lock();
                                                  if (self && r.ok()) self->addRow(record, r.value);
                                              });
}

void SelfDynamicInformationViewController::deleteCommentOrReply(const std::shared_ptr<SelfDynamicCommentInfoCellFrame>& row,
                                                                long) {
    if (!cellFrame || !cellFrame->model() || !row || !row->model()) return;
    std::weak_ptr<SelfDynamicInformationViewController> weak = selfAs<SelfDynamicInformationViewController>();
    // The row is found again when the answer comes: rows may have been added meanwhile.
    std::weak_ptr<SelfDynamicCommentInfoCellFrame> weakRow = row;
    session_->clients().friendCircle->deleteComment(
        defaultText("username"), cellFrame->model()->friend_id, row->model()->thisID.value_or(""),
        LoginViewController::signInKey().value_or(""),
        [weak, weakRow](const api::Result<api::Done>& r) {
            auto self = weak.lock();
            auto row = weakRow.lock();
            if (!self || !row || !r.ok()) return;
            auto& list = *self->commentArray;
            // Compares pointers, not contents, so two comments with the same text stay apart. If
            // the row has already left the list, for instance through an earlier answer, nothing
            // is erased.
            const auto it = std::find(list.begin(), list.end(), row);
            if (it == list.end()) return;
            list.erase(it);
            self->tableView_->reloadData();
        });
}

// ---- the post cell

void SelfDynamicInformationViewController::SelfDynamicCommentCellCommentButtonClicked(const Frame&) {
    // Puts the bar into comment mode: a reply begun earlier is dropped, because isComment makes
    // Send ignore the remembered row.
    inputView_->inputTextView->setZPlaceholder("评论");
    inputView_->inputTextView->becomeFirstResponder();
    isComment = true;
}

void SelfDynamicInformationViewController::SelfDynamicCommentCellGoodClicked(const Frame& frame,
                                                                            const std::shared_ptr<SelfDynamicCommentCell>& cell) {
    likeDynamic(frame, cell);
}

void SelfDynamicInformationViewController::SelfDynamicCommentCellDeleteClicked(const Frame& frame) { deleteDynamic(frame); }

void SelfDynamicInformationViewController::SelfDynamicCommentCellImageClicked(const std::string& url) {
    // The viewer joins the key window now if there was none when the view loaded.
    if (!bigBack_->superview())
        if (auto window = UIApplication::sharedApplication()->keyWindow()) window->addSubview(bigBack_);
    bigBack_->setHidden(false);
    // Views added to the window since the last use would otherwise cover the viewer. Without any
    // window there is no superview and this step is skipped.
    if (auto window = bigBack_->superview()) window->bringSubviewToFront(bigBack_);
    ImageLoader::setImageWithURL(bigImage_, url, nullptr, ImageLoaderRefreshCached);
}

void SelfDynamicInformationViewController::SelfDynamicCommentCellReport(const Frame& frame) {
    if (!frame || !frame->model()) return;
    // The post's author goes in as the accused, followed by the stored username and the post's id.
    auto complaint = QQComplaintViewController::complaintWithAccused(frame->model()->member_name, defaultText("username"),
                                                                     frame->model()->friend_id);
    if (auto nav = navigationController()) nav->pushViewController(complaint, true);
}

// ---- a comment row

void SelfDynamicInformationViewController::SelfDynamicCommentInfoCellDeleteClicked(
    const std::shared_ptr<SelfDynamicCommentInfoCellFrame>& row, const std::shared_ptr<SelfDynamicCommentInfoCell>& cell) {
    if (!row || !row->model()) return;
    // Remembered for Send, which comes later and carries no row of its own.
    pubCommentCellFrame = row;
    const auto& m = *row->model();
    // The user's own comment offers deletion; another's starts a reply. A row without an author
    // name counts as another's.
    if (m.member_name && *m.member_name == defaultText("username")) {
        auto sheet = UIAlertController::alertControllerWithTitle(std::nullopt, std::nullopt, UIAlertControllerStyleActionSheet);
        std::weak_ptr<SelfDynamicInformationViewController> weak = selfAs<SelfDynamicInformationViewController>();
        std::weak_ptr<SelfDynamicCommentInfoCell> weakCell = cell;
        // The action holds the row itself, so the choice applies to the tapped comment even if the
        // table is reloaded while the sheet is open. The cell is held weakly because the table may
        // reuse it.
        sheet->addAction(UIAlertAction::actionWithTitle("删除", UIAlertActionStyleDestructive, [weak, row, weakCell](const auto&) {
            auto self = weak.lock();
            if (!self) return;
            // Looked up when the user chooses, not when the sheet opens; stays -1 if the cell is
            // gone or no longer in the table.
            long index = -1;
            if (auto c = weakCell.lock())
                if (auto ip = self->tableView_->indexPathForCell(c)) index = ip->row;
            self->deleteCommentOrReply(row, index);
        }));
        sheet->addAction(UIAlertAction::actionWithTitle("取消", UIAlertActionStyleCancel, nullptr));
        presentViewController(sheet, true, nullptr);
        return;
    }
    inputView_->inputTextView->setZPlaceholder("回复 " + SelfDynamicCommentInfoCellFrame::authorText(m) + ":");
    inputView_->inputTextView->becomeFirstResponder();
    // From here Send goes to reply with the row stored above, until a send, a tap on the table or
    // the comment button switches back.
    isComment = false;
}

// ---- the bar

void SelfDynamicInformationViewController::SelfDynamicInputViewSendClicked(const std::shared_ptr<ZTextView>& textView) {
    textView->resignFirstResponder();
    const std::string text = textView->text();
    // The mode must be read before it is reset below, or a reply would go out as a plain comment.
    if (isComment) commentDynamic(text);
    else reply(text, pubCommentCellFrame);
    // The bar returns to comment mode at once, without waiting for the server's answer.
    inputView_->clearText();
    textView->setZPlaceholder("评论");
    isComment = true;
}

void SelfDynamicInformationViewController::SelfDynamicInputViewTextBeginChenge(const std::shared_ptr<ZTextView>& textView) {
    const CGSize area = barArea();  // the height above the keyboard
    const double w = textView->frame().size.width;
    // L is the height of one line, T that of the whole text at the current width, both in the text
    // view's own font. The bar grows with T until the text reaches four lines.
    const double L = selfdynamic::sizeWithText("评论", textView->font(), CGSizeMake(w, DBL_MAX)).height;
    const double T = selfdynamic::sizeWithText(textView->text(), textView->font(), CGSizeMake(w, DBL_MAX)).height;
    if (T > 24 && T < 4 * L) {
        CGRect f = textView->frame();
        f.size.height = T;
        textView->setFrame(f);
        inputView_->setFrame(CGRectMake(0, area.height - T - 8, area.width, T + 8));
    } else if (T < 24) {
        inputView_->setFrame(CGRectMake(0, area.height - 32, area.width, 32));
    } else if (T >= 4 * L) {
        // Fixed from four lines on: 4 * 17 + 16 = 84, however long the text becomes.
        const double h = 4 * L + 16;
        inputView_->setFrame(CGRectMake(0, area.height - h, area.width, h));
    }
}

// ---- the keyboard

void SelfDynamicInformationViewController::keyboardWasShown(const Value& info) {
    if (!info.is_object()) return;
    // Must be stored before barArea is called, which reads it to find the free height.
    keyboardFrame = CGRectValue(info.value(UIKeyboardFrameEndUserInfoKey, Value()));
    const CGSize area = barArea();
    std::weak_ptr<SelfDynamicInputView> bar = inputView_;
    UIView::animateWithDuration(0.3, [bar, area] {
        if (auto b = bar.lock()) b->setFrame(CGRectMake(0, area.height - 32, area.width, 32));
    });
}

void SelfDynamicInformationViewController::keyboardWillBeHidden() {
    // Takes the view's full height instead of barArea, because keyboardFrame still holds the
    // rectangle of the keyboard that is leaving.
    const CGSize area = CGSizeMake(view()->bounds().size.width, view()->bounds().size.height);
    std::weak_ptr<SelfDynamicInputView> bar = inputView_;
    UIView::animateWithDuration(0.3, [bar, area] {
        if (auto b = bar.lock()) b->setFrame(CGRectMake(0, area.height - 32, area.width, 32));
    });
}

// Ends a pending reply as well as hiding the keyboard. Text already typed stays in the bar and
// would now be sent as a comment.
void SelfDynamicInformationViewController::hideKeyBoard() {
    inputView_->inputTextView->resignFirstResponder();
    inputView_->inputTextView->setZPlaceholder("评论");
    isComment = true;
}

// Only hides the viewer; it stays in the window for the next photo and is removed by the
// destructor.
void SelfDynamicInformationViewController::hiden() { bigBack_->setHidden(true); }
