/*
 * Shows the member's feed by turning server post objects into frame objects in dataSource, which
 * the table reads back with one extra row on top, so a post at index i sits in row i + 1. Posts
 * enter through appendPosts, first from the cache file, then from getData (page 1, replaces the
 * list) and loadMore (next page, appended). A cell action goes through rowOf to find its post;
 * once the server accepts a change, the model is altered and replacePost builds a new frame for
 * its row. Commenting runs from startWriting to sendBtnClick, sharing commentModel_ and
 * nowIndexPath between the two. Replies may arrive after a refresh or after the screen has gone,
 * so callbacks hold weak references and look the post up again.
 */
#include "circle/QQFriendCircleViewController.h"

#include <filesystem>

#include "accounts/LoginViewController.h"
#include "api/AppClients.h"
#include "api/FriendCircleClient.h"
#include "base/AppSettings.h"
#include "base/ChechNetStatus.h"
#include "base/KeyedArchive.h"
#include "base/UIViewController+HUD.h"
#include "circle/QQBigImageViewController.h"
#include "circle/QQComplaintViewController.h"
#include "circle/QQFriendCircleHeaderCell.h"
#include "circle/QQPublishViewController.h"
#include "circle/SelfDynamicTableViewController.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NSValue.h"
#include "platform/ui/UIAlertAction.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "session/AppSession.h"

using namespace ui;
using platform::Value;

namespace {

// Marks the input field among the scroll views that report to this controller;
// scrollViewWillBeginDragging tests it.
constexpr int kInputTag = 666;

// A missing setting reads as an empty string, which readCache and writeCache refuse as a member.
std::string defaultText(const char* key) {
    return platform::UserDefaults::standardUserDefaults().stringForKey(key).value_or("");
}

double screenWidth() { return UIScreen::mainScreen()->bounds().size.width; }

}  // namespace

QQFriendCircleViewController::QQFriendCircleViewController(std::shared_ptr<AppSession> session)
    : session_(std::move(session)) {}

// ---- the cache

std::string QQFriendCircleViewController::cachePath() { return platform::Home::documentsPath() + "/" + kCacheName; }

// The error_code overload keeps remove from throwing, so a cache file that is already absent is no
// problem.
void QQFriendCircleViewController::removeCache() {
    std::error_code ignored;
    std::filesystem::remove(cachePath(), ignored);
}

// Returns posts only when the file was written for this very member, so one member's feed does not
// appear for another who signs in on the same device. An empty name, an unreadable file or a wrong
// shape also gives nullopt, and the caller then starts with an empty list.
std::optional<Value> QQFriendCircleViewController::readCache(const std::string& member) {
    if (member.empty()) return std::nullopt;
    const auto stored = platform::PropertyList::readFile(cachePath());
    // find is meaningful only on an object, so the shape is checked before the keys are looked up.
    if (!stored || !stored->is_object()) return std::nullopt;
    const auto owner = stored->find("keyUsername");
    const auto posts = stored->find("data");
    if (owner == stored->end() || !owner->is_string() || *owner != member) return std::nullopt;
    if (posts == stored->end() || !posts->is_array()) return std::nullopt;
    // Undoes the encodeNulls of writeCache, so that cached posts carry JSON nulls just as posts
    // from the server do.
    return keyedarchive::decodeNulls(*posts);
}

// Overwrites the single cache file, whichever member it belonged to. With an empty member or a
// value that is not an array it returns false and leaves the existing file as it was.
bool QQFriendCircleViewController::writeCache(const std::string& member, const Value& posts) {
    if (member.empty() || !posts.is_array()) return false;
    // Property lists have no null value, so nulls are encoded before writing; readCache must
    // decode them again.
    return platform::PropertyList::writeFile(cachePath(), Value{{"keyUsername", member}, {"data", keyedarchive::encodeNulls(posts)}},
                                             platform::PropertyList::Format::binary);
}

// ---- views made on first use

const std::shared_ptr<QQCommentModel>& QQFriendCircleViewController::commentModel() {
    // The same object is handed out until a send succeeds, so whoever starts a comment must set or
    // clear each addressing field, as didClickCommentByCell and commentWithCell do.
    if (!commentModel_) commentModel_ = std::make_shared<QQCommentModel>();
    return commentModel_;
}

// Built on the first call and kept. Code that must not create the table, such as rowOf, reads
// tableView_ directly.
const std::shared_ptr<UITableView>& QQFriendCircleViewController::tableView() {
    if (!tableView_) {
        tableView_ = UITableView::initWithFrame(view()->bounds(), UITableViewStylePlain);
        tableView_->setBackgroundColor(UIColor::whiteColor());
        tableView_->setAccessibilityIdentifier("circleFeed");
        tableView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        auto self = selfAs<QQFriendCircleViewController>();
        tableView_->setDataSource(self);
        tableView_->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    }
    return tableView_;
}

// Builds the hidden input bar at the bottom of the view. publishComment_ is assigned before the
// field and button are requested, so a call back into this method while they are being made finds
// the bar instead of building a second one.
const std::shared_ptr<UIView>& QQFriendCircleViewController::publishComment() {
    if (!publishComment_) {
        const double W = screenWidth(), H = view()->bounds().size.height;
        publishComment_ = UIView::initWithFrame(CGRectMake(0, H - 40, W, 40));
        publishComment_->setBackgroundColor(UIColor::colorWithWhite(0.918, 1));
        publishComment_->setAccessibilityIdentifier("circleInputBar");
        auto line = UIView::initWithFrame(CGRectMake(0, 0, W, 1));
        line->setBackgroundColor(UIColor::lightGrayColor());
        publishComment_->addSubview(line);
        publishComment_->addSubview(QQInputView());
        publishComment_->addSubview(sendBtn());
        publishComment_->setHidden(true);
        // A flexible top margin keeps the bar at the bottom edge when the view's height changes.
        publishComment_->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);
        view()->addSubview(publishComment_);
    }
    return publishComment_;
}

const std::shared_ptr<GrowingTextView>& QQFriendCircleViewController::QQInputView() {
    if (!inputView_) {
        const double W = screenWidth();
        inputView_ = GrowingTextView::initWithFrame(CGRectMake(3, 5, W - 57, 30));
        inputView_->setPlaceholderColor(UIColor::lightGrayColor());
        inputView_->setBackgroundColor(UIColor::whiteColor());
        // This controller is also the table's delegate, so dragging inside the field reaches the
        // same scroll callback as dragging the feed; the tag set next tells them apart.
        inputView_->setDelegate(std::static_pointer_cast<UITextViewDelegate>(selfAs<QQFriendCircleViewController>()));
        inputView_->setTag(kInputTag);
        inputView_->setFont(UIFont::systemFontOfSize(15));
        inputView_->setMaxNumberOfLines(4);
        inputView_->setAccessibilityIdentifier("circleInput");
        std::weak_ptr<QQFriendCircleViewController> weak = selfAs<QQFriendCircleViewController>();
        // Grows the bar upward with the text. The extra 10 leaves 5 points above and below a field
        // of height x: for x = 66 the bar is 76 high with its top at H - 76, and the button's top
        // is at 36, so it stays near the lower edge. H comes from bounds, which the keyboard's
        // transform does not change, so this also holds while the view is lifted.
        inputView_->setHeightChangeHandler([weak](double x) {
            auto self = weak.lock();
            if (!self) return;
            const double W = screenWidth(), H = self->view()->bounds().size.height;
            self->publishComment()->setFrame(CGRectMake(0, H - x - 10, W, x + 10));
            self->sendBtn()->setFrame(CGRectMake(W - 50, x - 30, 50, 30));
        });
    }
    return inputView_;
}

const std::shared_ptr<UIButton>& QQFriendCircleViewController::sendBtn() {
    if (!sendBtn_) {
        const double W = screenWidth();
        sendBtn_ = UIButton::buttonWithType(UIButtonTypeCustom);
        sendBtn_->setFrame(CGRectMake(W - 50, 5, 50, 30));
        sendBtn_->setTitle("发送", UIControlStateNormal);
        sendBtn_->setTitleColor(UIColor::colorWithRed(0.133, 0.639, 0.573, 1), UIControlStateNormal);
        sendBtn_->setTitleColor(UIColor::grayColor(), UIControlStateHighlighted);
        sendBtn_->setTitleColor(UIColor::lightGrayColor(), UIControlStateDisabled);
        // Starts disabled because the field is empty; textViewDidChange enables it once there is
        // text.
        sendBtn_->setEnabled(false);
        sendBtn_->setAccessibilityIdentifier("circleSend");
        sendBtn_->addTarget(selfAs<QQFriendCircleViewController>(), &QQFriendCircleViewController::sendBtnClick,
                            UIControlEventTouchUpInside);
    }
    return sendBtn_;
}

// ---- life cycle

void QQFriendCircleViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::whiteColor());
    // Cached posts go in before the table is first shown, so there is something to see while the
    // refresh at the end of this method runs. They stay if that refresh fails.
    if (const auto cached = readCache(defaultText("keyUsername"))) appendPosts(*cached);
    // The cache holds page 1, so the next push up must ask for page 2.
    numberOfPage = 1;
    // An empty footer view stops a plain table from drawing separators for empty rows below the
    // content.
    tableView()->setTableFooterView(UIView::initWithFrame(CGRectZero));
    view()->addSubview(tableView());
    setTitle("朋友圈");
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithImage(
        UIImage::imageNamed("editoricon_friendscicle"), UIBarButtonItemStylePlain,
        selfAs<QQFriendCircleViewController>(), &QQFriendCircleViewController::rightBtnClick));
    tableView()->registerClass<QQFriendCircleCell>(QQFriendCircleCell::kReuse);
    tableView()->registerClass<QQFriendCircleHeaderCell>(QQFriendCircleHeaderCell::kReuse);
    std::weak_ptr<QQFriendCircleViewController> weak = selfAs<QQFriendCircleViewController>();
    // The controller owns the header and footer, which own these blocks. A strong capture would
    // close a cycle and keep the screen alive.
    header_ = RefreshHeader::headerWithRefreshingBlock([weak] {
        if (auto self = weak.lock()) self->getData();
    });
    footer_ = RefreshFooter::footerWithRefreshingBlock([weak] {
        if (auto self = weak.lock()) self->loadMore();
    });
    tableView()->addSubview(header_);
    tableView()->addSubview(footer_);
    // Starts the first load through the same path as a pull. It comes last because getData ends in
    // a table reload, which needs the cell classes registered and the header and footer in place.
    header_->beginRefreshing();
}

void QQFriendCircleViewController::viewDidAppear(bool animated) {
    BaseViewController::viewDidAppear(animated);
    // A non-zero token means an observer is already registered; a second one would handle each
    // keyboard change twice.
    if (keyboardObserver_) return;
    std::weak_ptr<QQFriendCircleViewController> weak = selfAs<QQFriendCircleViewController>();
    keyboardObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        UIKeyboardWillChangeFrameNotification, nullptr, nullptr, [weak](const platform::Notification& n) {
            if (auto self = weak.lock()) self->keyboardWillChangeFrame(n.userInfo);
        });
}

void QQFriendCircleViewController::viewWillDisappear(bool animated) {
    BaseViewController::viewWillDisappear(animated);
    // Editing ends while the keyboard observer is still registered, so the resulting frame change
    // can still bring the lifted view back down. Removing the observer first would leave the
    // transform in place.
    view()->endEditing(true);
    hideInputBar();
    if (keyboardObserver_) platform::NotificationCenter::defaultCenter().removeObserver(keyboardObserver_);
    // Zero marks that no observer is registered, so the next viewDidAppear adds one again.
    keyboardObserver_ = 0;
}

// ---- pages

void QQFriendCircleViewController::appendPosts(const Value& posts) {
    if (!posts.is_array()) return;
    for (const auto& p : posts)
        dataSource.push_back(
            QQFriendCircleFrameModel::frameWithFriendCircle(QQFriendCircleModel::friendCircleWithDictionary(p),
                                                            session_->database()));
}

// Loads page 1 and replaces the list only when the request succeeds; on failure the posts already
// shown, the cache and numberOfPage stay as they were. Each path ends in getDataComplete, without
// which the pull header would keep spinning.
void QQFriendCircleViewController::getData() {
    if (ChechNetStatus::checkDreviceNetStatus() == 0) {
        UIAlertView::initWithTitle("提示", "没有网络连接，请检查网络", nullptr, "知道了")->show();
        getDataComplete();
        return;
    }
    // The name is taken once and captured, so the cache is labelled with the member the feed was
    // requested for, even if the stored setting changes before the reply.
    const std::string member = defaultText("keyUsername");
    std::weak_ptr<QQFriendCircleViewController> weak = selfAs<QQFriendCircleViewController>();
    session_->clients().friendCircle->feed(member, defaultText("doublestoreid"), 1,
                                           [weak, member](const api::Result<Value>& r) {
        auto self = weak.lock();
        if (!self) return;
        if (r.ok()) {
            // A refresh starts the paging over: after pages 1 to 3, the next push up asks for page
            // 2 again.
            self->numberOfPage = 1;
            self->dataSource.clear();
            writeCache(member, r.value);
            self->appendPosts(r.value);
            // An earlier loadMore may have put the footer in its no-more-data state; the fresh
            // list may have further pages.
            if (self->footer_) self->footer_->resetNoMoreData();
        }
        self->getDataComplete();
    });
}

// The page number is raised before the request and the page asked for is captured, so the reply
// can tell whether numberOfPage still belongs to it. From page 1 a push asks for page 2; with no
// reply the number falls back to 1.
void QQFriendCircleViewController::loadMore() {
    ++numberOfPage;
    const long page = long(numberOfPage);
    std::weak_ptr<QQFriendCircleViewController> weak = selfAs<QQFriendCircleViewController>();
    session_->clients().friendCircle->feed(defaultText("keyUsername"), defaultText("doublestoreid"), page,
                                           [weak, page](const api::Result<Value>& r) {
        auto self = weak.lock();
        if (!self) return;
        if (r.ok()) {
            self->appendPosts(r.value);
            self->getDataComplete();
        } else if (r.failure == api::Failure::network) {
            // No reply: the page was not had, so the next push asks for it again.
            if (self->numberOfPage == static_cast<unsigned long>(page)) --self->numberOfPage;
            if (self->footer_->isRefreshing()) self->footer_->endRefreshing();
        } else if (self->footer_->isRefreshing()) {
            self->footer_->endRefreshingWithNoMoreData();
        }
    });
}

// The table is reloaded and the footer placed before the spinners end, so the footer's position
// already matches the new content.
void QQFriendCircleViewController::getDataComplete() {
    tableView()->reloadData();
    placeFooter();
    if (header_ && header_->isRefreshing()) header_->endRefreshing();
    if (footer_ && footer_->isRefreshing()) footer_->endRefreshing();
}

// ---- the table

long QQFriendCircleViewController::tableViewNumberOfRowsInSection(const Table&, long) {
    // The extra row is the header row, so the table has one row even when there are no posts.
    return long(dataSource.size()) + 1;
}

std::shared_ptr<UITableViewCell> QQFriendCircleViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                             const NSIndexPath& ip) {
    if (ip.row == 0) {
        auto cell = QQFriendCircleHeaderCell::cellWithTableView(table);
        // An inset as wide as the screen pushes the separator out of sight under the header row.
        cell->setSeparatorInset(UIEdgeInsetsMake(0, screenWidth(), 0, 0));
        cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
        cell->assignWithUserName(userName, nickName, userIcon, bgWall);
        std::weak_ptr<QQFriendCircleViewController> weak = selfAs<QQFriendCircleViewController>();
        cell->clickAvatar = [weak](const std::string& name) {
            if (auto self = weak.lock()) self->goToSelfDynamicWithMemberName(name);
        };
        return cell;
    }
    auto cell = QQFriendCircleCell::cellWithTableView(table);
    cell->database = session_->database();
    // Row 1 shows dataSource[0]. at() throws for a row beyond the list, so dataSource and the
    // table's row count have to change together.
    cell->setFrameModel(dataSource.at(std::size_t(ip.row - 1)));
    cell->setSeparatorInset(UIEdgeInsetsMake(0, 15, 0, 15));
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    cell->delegate = std::static_pointer_cast<QQFriendCircleCellDelegate>(selfAs<QQFriendCircleViewController>());
    return cell;
}

std::optional<double> QQFriendCircleViewController::tableViewHeightForRowAtIndexPath(const Table&,
                                                                                    const NSIndexPath& ip) {
    if (ip.row == 0) return QQFriendCircleHeaderCell::heightForWidth(screenWidth());
    // The height comes from the frame object, which is why replacePost builds a new frame when a
    // post's content changes.
    return dataSource.at(std::size_t(ip.row - 1))->cellHeight();
}

void QQFriendCircleViewController::scrollViewWillBeginDragging(const std::shared_ptr<UIScrollView>& scroll) {
    // Without this check, scrolling a long text inside the input field would close the keyboard
    // and hide the bar.
    if (scroll && scroll->tag() == kInputTag) return;
    view()->endEditing(true);
    hideInputBar();
}

void QQFriendCircleViewController::textViewDidChange(const std::shared_ptr<UITextView>& textView) {
    sendBtn()->setEnabled(textView && !textView->text().empty());
}

void QQFriendCircleViewController::reloadRowWithIndexPath(const NSIndexPath& ip) {
    tableView()->reloadRowsAtIndexPaths({ip}, UITableViewRowAnimationAutomatic);
    placeFooter();
}

void QQFriendCircleViewController::deleteRowWithIndexPath(const NSIndexPath& ip) {
    tableView()->deleteRowsAtIndexPaths({ip}, UITableViewRowAnimationFade);
    placeFooter();
}

void QQFriendCircleViewController::placeFooter() {
    // The footer follows the content when the table scrolls; a row that changes height
    // without a scroll moves the content's end under it.
    if (!footer_) return;
    // contentSize is read just below, so the pending layout has to be done first; otherwise the
    // footer would be placed by the old height.
    tableView()->layoutIfNeeded();
    CGRect f = footer_->frame();
    f.origin.y = tableView()->contentSize().height;
    footer_->setFrame(f);
}

// Turns a cell into its row, refusing the header row and rows past the end of the list: with 20
// posts, rows 1 to 20 pass. Callers rely on this when they index dataSource with row - 1
// unchecked. It can yield nullopt because the table may no longer show the cell.
std::optional<NSIndexPath> QQFriendCircleViewController::rowOf(const CircleCell& cell) const {
    if (!cell || !tableView_) return std::nullopt;
    const auto ip = tableView_->indexPathForCell(cell);
    if (!ip || ip->row < 1 || std::size_t(ip->row) > dataSource.size()) return std::nullopt;
    return ip;
}

// Swaps in a frame built anew from the same post object, then reloads that row. The post keeps its
// identity while its frame does not, so callbacks that may outlive a frame compare friendCircle()
// pointers. The row must be 1 or higher.
void QQFriendCircleViewController::replacePost(const NSIndexPath& ip,
                                               const std::shared_ptr<QQFriendCircleModel>& post) {
    dataSource.at(std::size_t(ip.row - 1)) = QQFriendCircleFrameModel::frameWithFriendCircle(post, session_->database());
    reloadRowWithIndexPath(ip);
}

// ---- the cells' actions

void QQFriendCircleViewController::expendContentByCell(const CircleCell& cell) {
    const auto ip = rowOf(cell);
    if (!ip) return;
    auto post = dataSource[std::size_t(ip->row - 1)]->friendCircle();
    // The flag lives on the post, not the cell, so it survives cell reuse and the new frame can be
    // built from it.
    post->expended = !post->expended;
    replacePost(*ip, post);
}

void QQFriendCircleViewController::showLikeByCell(const CircleCell& cell) {
    const auto ip = rowOf(cell);
    if (!ip) return;
    auto post = dataSource[std::size_t(ip->row - 1)]->friendCircle();
    const bool like = !post->hasLiked;
    std::weak_ptr<QQFriendCircleViewController> weak = selfAs<QQFriendCircleViewController>();
    // A refresh replaces the post objects; if this one is gone by the time the reply comes, there
    // is nothing left to update.
    std::weak_ptr<QQFriendCircleModel> weakPost = post;
    session_->clients().friendCircle->like(
        defaultText("keyUsername"), AppSettings::current()->storeId(), post->friend_id.value_or(""), like,
        [weak, weakPost, like](const api::Result<api::Done>& r) {
            auto self = weak.lock();
            auto post = weakPost.lock();
            // Only an accepted like changes what the post shows.
            if (!self || !post || !r.ok()) return;
            long count = 0;
            // The count is text from the server. A missing or non-numeric value counts as 0, so a
            // like on it gives "1", and a like on "12" gives "13".
            try {
                count = std::stol(post->likecount.value_or("0"));
            } catch (...) {
                count = 0;
            }
            post->likecount = std::to_string(like ? count + 1 : count - 1);
            post->hasLiked = like;
            // The row is searched for again, since the list may have changed while the request
            // ran.
            for (std::size_t i = 0; i < self->dataSource.size(); ++i)
                if (self->dataSource[i]->friendCircle() == post) self->replacePost(NSIndexPath::indexPathForRow(long(i) + 1, 0), post);
        });
}

void QQFriendCircleViewController::goToSelfDynamicWithCell(const CircleCell& cell) {
    const auto ip = rowOf(cell);
    if (!ip) return;
    goToSelfDynamicWithMemberName(dataSource[std::size_t(ip->row - 1)]->friendCircle()->member_name.value_or(""));
}

void QQFriendCircleViewController::goToSelfDynamicWithMemberName(const std::string& name) {
    auto timeline = makeController<SelfDynamicTableViewController>(session_);
    timeline->setUserName(name);
    push(timeline);
}

void QQFriendCircleViewController::deleteDynamicByCell(const CircleCell& cell) {
    const auto ip = rowOf(cell);
    if (!ip) return;
    auto frame = dataSource[std::size_t(ip->row - 1)];
    auto alert = UIAlertController::alertControllerWithTitle("提示", "确定要删除这条动态？", UIAlertControllerStyleAlert);
    alert->addAction(UIAlertAction::actionWithTitle("取消", UIAlertActionStyleCancel, nullptr));
    std::weak_ptr<QQFriendCircleViewController> weak = selfAs<QQFriendCircleViewController>();
    // Held weakly so that an open alert does not keep a post alive; if its frame has been dropped,
    // confirming does nothing.
    std::weak_ptr<QQFriendCircleFrameModel> weakFrame = frame;
    alert->addAction(UIAlertAction::actionWithTitle("删除", UIAlertActionStyleDefault, [weak, weakFrame](const auto&) {
        auto self = weak.lock();
        auto frame = weakFrame.lock();
        if (!self || !frame) return;
        const auto& post = *frame->friendCircle();
        self->session_->clients().friendCircle->deletePost(
            post.member_name.value_or(""), AppSettings::current()->storeId(), post.friend_id.value_or(""),
            LoginViewController::signInKey().value_or(""), [weak, weakFrame](const api::Result<api::Done>& r) {
                auto self = weak.lock();
                auto frame = weakFrame.lock();
                if (!self || !frame || !r.ok()) return;
                // The row is worked out from the current list, as posts may have moved since the
                // button was tapped.
                const auto it = std::find(self->dataSource.begin(), self->dataSource.end(), frame);
                if (it == self->dataSource.end()) return;
                const long row = long(it - self->dataSource.begin()) + 1;
                // The post leaves dataSource before the table row is deleted, because the table
                // counts its rows from dataSource and the two must agree when the deletion is
                // applied.
                self->dataSource.erase(it);
                self->deleteRowWithIndexPath(NSIndexPath::indexPathForRow(row, 0));
            });
    }));
    presentViewController(alert, true, nullptr);
}

void QQFriendCircleViewController::startWriting(const NSIndexPath& ip, const std::string& placeholder) {
    // The post's row lies at the bottom of the visible area.
    const CGRect row = tableView()->rectForRowAtIndexPath(ip);
    // Brings the row's bottom edge to the bottom of the table: a row ending at 900 in a table 600
    // high gives an offset of 300. One ending at 400 would give -200, which is clamped to 0 so the
    // table is not pulled below its top.
    const double y = CGRectGetMaxY(row) - tableView()->bounds().size.height;
    tableView()->setContentOffset(CGPointMake(0, std::max(0.0, y)), true);
    // sendBtnClick refuses to send until this is set.
    nowIndexPath = ip;
    publishComment()->setHidden(false);
    view()->bringSubviewToFront(publishComment());
    QQInputView()->setPlaceholder(placeholder);
    QQInputView()->becomeFirstResponder();
}

void QQFriendCircleViewController::didClickCommentByCell(const CircleCell& cell) {
    const auto ip = rowOf(cell);
    if (!ip) return;
    const auto& post = *dataSource[std::size_t(ip->row - 1)]->friendCircle();
    auto& c = *commentModel();
    c.member_name = defaultText("keyUsername");
    c.member_nickname = defaultText("nickname");
    c.friend_id = post.friend_id;
    c.comment_type = "0";
    // The model may still hold an abandoned reply, since it is dropped only after a successful
    // send. These fields are cleared so that a plain comment does not go out addressed to someone.
    c.comment_id.reset();
    c.by_name.reset();
    c.by_nickname.reset();
    c.hasReceiver = false;
    startWriting(*ip, "评论");
}

void QQFriendCircleViewController::commentWithCell(const CircleCell& cell, long index) {
    const auto ip = rowOf(cell);
    if (!ip) return;
    const auto& frame = *dataSource[std::size_t(ip->row - 1)];
    // The index comes from the cell and refers to the comments of the post's frame, so it is
    // checked against that list before use.
    if (index < 0 || std::size_t(index) >= frame.commentDataSource().size()) return;
    const auto& target = *frame.commentDataSource()[std::size_t(index)];
    auto& c = *commentModel();
    c.member_name = defaultText("keyUsername");
    c.member_nickname = defaultText("nickname");
    c.friend_id = frame.friendCircle()->friend_id;
    // A reply carries the id and author of the comment it answers, and type "1" instead of the "0"
    // of a plain comment.
    c.comment_id = target.thisID;
    c.comment_type = "1";
    c.by_name = target.member_name;
    c.by_nickname = target.member_nickname;
    c.hasReceiver = true;
    startWriting(*ip, "回复" + target.member_nickname.value_or("(null)") + "：");
}

void QQFriendCircleViewController::hideInputBar() {
    if (publishComment_) publishComment_->setHidden(true);
}

// Sends the comment set up by startWriting, one at a time: sending_ blocks further taps until the
// reply arrives. On failure the model, text and bar are left alone, so tapping again repeats the
// send.
void QQFriendCircleViewController::sendBtnClick() {
    if (sending_ || !nowIndexPath) return;
    std::shared_ptr<UIView> window = UIApplication::sharedApplication()->keyWindow();
    if (!window) window = view();
    showHudInView(*this, window, "正在发送");
    // This reference keeps the comment alive until the reply, where the same object is added to
    // the post's list.
    auto comment = commentModel();
    comment->content = QQInputView()->text();
    api::CircleComment sent;
    sent.memberName = comment->member_name;
    sent.byName = comment->by_name;
    sent.byNickname = comment->by_nickname;
    sent.friendId = comment->friend_id;
    sent.commentId = comment->comment_id;
    sent.commentType = comment->comment_type;
    sent.content = comment->content;
    sending_ = true;
    std::weak_ptr<QQFriendCircleViewController> weak = selfAs<QQFriendCircleViewController>();
    session_->clients().friendCircle->comment(
        sent, AppSettings::current()->storeId(),
        [weak, comment](const api::Result<std::optional<std::string>>& r) {
            auto self = weak.lock();
            if (!self) return;
            self->sending_ = false;
            hideHud(*self);
            if (!r.ok()) {
                // The text stays in the field for another try.
                showHint(r.failure != api::Failure::network && !r.errorText.empty() ? r.errorText : kNoReplyHint);
                return;
            }
            // The id the server gave lets the writer delete the comment before a reload.
            if (r.value) comment->thisID = r.value;
            const auto ip = *self->nowIndexPath;
            // The post is found by friend_id, not by the remembered row, because a refresh during
            // the send may have replaced or moved it. If it is no longer listed, the field is
            // still cleared and the bar hidden.
            const auto post = std::find_if(self->dataSource.begin(), self->dataSource.end(), [&](const auto& f) {
                return f->friendCircle()->friend_id == comment->friend_id;
            });
            if (post != self->dataSource.end()) {
                auto record = (*post)->friendCircle();
                record->hasComments = true;
                record->commentArr.push_back(comment);
                const long row = long(post - self->dataSource.begin()) + 1;
                self->replacePost(NSIndexPath::indexPathForRow(row, ip.section), record);
            }
            self->view()->endEditing(true);
            self->QQInputView()->setText("");
            // Disabled here directly, since the text was emptied by code and not by typing.
            self->sendBtn()->setEnabled(false);
            // The sent object now belongs to the post's comment list. Letting go of it makes the
            // next comment start with a new model instead of overwriting the one on display.
            if (self->commentModel_ == comment) self->commentModel_.reset();
            self->hideInputBar();
        });
}

void QQFriendCircleViewController::remindDeleteComment(const CircleCell& cell, long index) {
    const auto ip = rowOf(cell);
    if (!ip) return;
    auto frame = dataSource[std::size_t(ip->row - 1)];
    if (index < 0 || std::size_t(index) >= frame->commentDataSource().size()) return;
    // A shared reference, so the comment can still be identified after the sheet closes, even if
    // its row has since been rebuilt.
    auto target = frame->commentDataSource()[std::size_t(index)];
    auto sheet = UIAlertController::alertControllerWithTitle(std::nullopt, std::nullopt, UIAlertControllerStyleActionSheet);
    std::weak_ptr<QQFriendCircleViewController> weak = selfAs<QQFriendCircleViewController>();
    std::weak_ptr<QQFriendCircleModel> weakPost = frame->friendCircle();
    sheet->addAction(UIAlertAction::actionWithTitle("删除", UIAlertActionStyleDestructive, [weak, weakPost, target](const auto&) {
        auto self = weak.lock();
        if (!self) return;
        self->session_->clients().friendCircle->deleteComment(
            target->member_name.value_or(""), target->friend_id.value_or(""), target->thisID.value_or(""),
            LoginViewController::signInKey().value_or(""), [weak, weakPost, target](const api::Result<api::Done>& r) {
                auto self = weak.lock();
                auto post = weakPost.lock();
                if (!self || !post || !r.ok()) return;
                auto& list = post->commentArr;
                // Looked up by pointer, not by the tapped index, because comments may have been
                // added or removed while the request ran.
                const auto it = std::find(list.begin(), list.end(), target);
                if (it == list.end()) return;
                list.erase(it);
                // Kept in step with the list, so removing the last comment turns the flag off
                // before the new frame is built.
                post->hasComments = !list.empty();
                for (std::size_t i = 0; i < self->dataSource.size(); ++i)
                    if (self->dataSource[i]->friendCircle() == post)
                        self->replacePost(NSIndexPath::indexPathForRow(long(i) + 1, 0), post);
            });
    }));
    sheet->addAction(UIAlertAction::actionWithTitle("取消", UIAlertActionStyleCancel, nullptr));
    presentViewController(sheet, true, nullptr);
}

void QQFriendCircleViewController::didClickComplaintByCell(const CircleCell& cell) {
    const auto ip = rowOf(cell);
    if (!ip) return;
    const auto& post = *dataSource[std::size_t(ip->row - 1)]->friendCircle();
    push(QQComplaintViewController::complaintWithAccused(post.member_name.value_or(""), defaultText("keyUsername"),
                                                         post.friend_id.value_or("")));
}

void QQFriendCircleViewController::didClickImageAtIndex(long index, const std::vector<std::string>& images) {
    auto viewer = makeController<QQBigImageViewController>();
    viewer->setModalTransitionStyle(UIModalTransitionStylePartialCurl);
    std::weak_ptr<QQBigImageViewController> weak = viewer;
    // The images are handed over in the completion block, once the viewer has been presented. A
    // negative index opens the first photo.
    presentViewController(viewer, true, [weak, images, index] {
        if (auto shown = weak.lock()) shown->loadImages(images, index < 0 ? 0 : static_cast<unsigned long>(index));
    });
}

void QQFriendCircleViewController::rightBtnClick() {
    auto publisher = makeController<QQPublishViewController>(session_);
    std::weak_ptr<QQFriendCircleViewController> weak = selfAs<QQFriendCircleViewController>();
    // After publishing, the feed reloads through the header, which leads to getData and page 1.
    publisher->callBack = [weak] {
        if (auto self = weak.lock()) self->header()->beginRefreshing();
    };
    push(publisher);
}

// Lifts the whole view, input bar included, above the keyboard, and lowers it again when the
// keyboard leaves.
void QQFriendCircleViewController::keyboardWillChangeFrame(const Value& info) {
    if (!info.is_object()) return;
    // Lifting the view uncovers the window behind it, so the window takes the table's colour.
    if (auto window = view()->window()) window->setBackgroundColor(tableView()->backgroundColor());
    const CGRect end = CGRectValue(info.value(UIKeyboardFrameEndUserInfoKey, Value()));
    const double duration = info.contains(UIKeyboardAnimationDurationUserInfoKey) &&
                                    info[UIKeyboardAnimationDurationUserInfoKey].is_number()
                                ? info[UIKeyboardAnimationDurationUserInfoKey].get<double>()
                                : 0.0;
    // The whole view rides up by what the keyboard covers of it where it stands unmoved (a
    // keyboard changing height while up is measured from there, not from the lifted view).
    const CGRect shown = view()->convertRectToView(view()->bounds(), nullptr);
    // Removing the present lift gives the unmoved bottom edge. A view 667 high lifted by 258 shows
    // its bottom at 409, and 409 + 258 = 667. A keyboard top moving to 375 then gives a shift of
    // -292, not a further -34.
    const double viewBottom = CGRectGetMaxY(shown) - view()->transform().ty;
    // Limited to 0, so a keyboard at or below the view's bottom edge returns the view to its place
    // and never pushes it down.
    const double shift = std::min(0.0, end.origin.y - viewBottom);
    std::weak_ptr<QQFriendCircleViewController> weak = selfAs<QQFriendCircleViewController>();
    UIView::animateWithDuration(duration, [weak, shift] {
        if (auto self = weak.lock()) self->view()->setTransform(CGAffineTransformMakeTranslation(0, shift));
    });
}

void QQFriendCircleViewController::push(const std::shared_ptr<UIViewController>& screen) {
    // Without a navigation controller the screen is simply not shown.
    if (auto nav = navigationController()) nav->pushViewController(screen, true);
}
