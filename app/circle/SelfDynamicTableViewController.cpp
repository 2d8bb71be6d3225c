/*
 * Shows one member's posts in a table: section 0 is a header with picture, wall and name, section
 * 1 has one row per post, and neighbouring posts of the same day are drawn as a group. Each
 * appearance reads the header data and the first page again, and the footer asks for further
 * pages. Replies pass through appendPosts, which fills four frame lists and days_ in step, so that
 * one row index fits them all. rowKind then chooses which frame and cell a row uses. A tap hands
 * the post and its comment list to the detail screen, whose delete notification removes the row
 * here.
 */
#include "circle/SelfDynamicTableViewController.h"

#include <cstdlib>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "accounts/AccountMaterialViewController.h"
#include "api/AppClients.h"
#include "api/FriendCircleClient.h"
#include "api/MemberClient.h"
#include "base/AppSettings.h"
#include "chatkit/messages/VelkBaseMessageCell.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/i18n/DateFormatter.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ImageLoader.h"
#include "platform/ui/packages/NavigationBarHelper.h"
#include "platform/ui/packages/RefreshFooter.h"
#include "session/AppSession.h"
#include "session/DatabaseManager.h"

using namespace ui;
using platform::Value;

namespace {

// An unset key reads as an empty string.
std::string timelineDefault(const char* key) {
    return platform::UserDefaults::standardUserDefaults().stringForKey(key).value_or("");
}

CGSize timelineScreen() { return UIScreen::mainScreen()->bounds().size; }

// A profile field that is text; nullopt for a missing, null or non-text value and for the
// server's empty forms ("", "(null)", "<null>": no remark is sent as "").
std::optional<std::string> timelineProfileText(const Value& datas, const char* key) {
    // Anything but an object is treated as having no fields, so the end() test below covers that
    // case together with a missing key.
    const auto it = datas.is_object() ? datas.find(key) : datas.end();
    if (it == datas.end() || !it->is_string()) return std::nullopt;
    const auto text = it->get<std::string>();
    if (text.empty() || text == "(null)" || text == "<null>") return std::nullopt;
    return text;
}

}  // namespace

SelfDynamicTableViewController::SelfDynamicTableViewController(std::shared_ptr<AppSession> session)
    : session_(std::move(session)) {}

SelfDynamicTableViewController::~SelfDynamicTableViewController() {
    if (deleteObserver_) platform::NotificationCenter::defaultCenter().removeObserver(*deleteObserver_);
    // The viewer hangs in the window and not in this screen's view, so it would stay behind if it
    // were not taken out here.
    if (bigBack_) bigBack_->removeFromSuperview();
}

// Builds just the table. The footer, the viewer and the data wait for viewWillAppear, which comes
// later and runs again on each return to the screen.
void SelfDynamicTableViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setTitle("个人动态");
    view()->setBackgroundColor(UIColor::whiteColor());
    auto self = selfAs<SelfDynamicTableViewController>();
    tableView_ = UITableView::initWithFrame(view()->bounds(), UITableViewStylePlain);
    tableView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    tableView_->setBackgroundColor(UIColor::whiteColor());
    tableView_->setAccessibilityIdentifier("timelineTable");
    tableView_->setDataSource(self);
    tableView_->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    view()->addSubview(tableView_);
}

// Runs on each appearance, also when the detail screen pops, so the list is then read afresh. The
// viewer and the observer are made once and kept; the footer is replaced each time.
void SelfDynamicTableViewController::viewWillAppear(bool animated) {
    BaseViewController::viewWillAppear(animated);
    // The profile page colours the bar; the timeline shows it plain.
    if (auto nav = navigationController()) NavigationBarHelper::reset(nav->navigationBar());
    tableView_->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView_->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    // Must come before loadInternetData, which sends this number: after scrolling to page 3, the
    // fresh list would otherwise begin with page 3.
    numberOfPage = 1;
    auto self = selfAs<SelfDynamicTableViewController>();
    if (!bigBack_) {
        const CGSize screen = timelineScreen();
        bigBack_ = UIView::initWithFrame(CGRectMake(0, 0, screen.width, screen.height));
        bigBack_->setBackgroundColor(UIColor::blackColor());
        bigBack_->setAlpha(1);
        bigBack_->setHidden(true);
        bigBack_->setUserInteractionEnabled(true);
        bigBack_->setAccessibilityIdentifier("timelineViewer");
        bigBack_->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(self, &SelfDynamicTableViewController::hiden));
        // Leaves 64 points free at the top and 49 at the bottom; on a screen of 320 by 568 the
        // picture area is 455 high.
        bigImage_ = UIImageView::initWithFrame(CGRectMake(0, 64, screen.width, screen.height - 64 - 49));
        bigImage_->setBackgroundColor(UIColor::blackColor());
        bigImage_->setContentMode(UIViewContentModeScaleAspectFill);
        bigImage_->setClipsToBounds(true);
        bigBack_->addSubview(bigImage_);
        // Placed in the window so that it covers the navigation bar too, which a subview of this
        // screen's view would not.
        if (auto window = UIApplication::sharedApplication()->keyWindow()) window->addSubview(bigBack_);
    }
    // Without this check each appearance would add another observer, and one deletion would run
    // deleteCell several times.
    if (!deleteObserver_) {
        std::weak_ptr<SelfDynamicTableViewController> weak = self;
        deleteObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            SelfDynamicInformationViewController::kDeleteCell, nullptr, nullptr, [weak](const platform::Notification& n) {
                if (auto s = weak.lock()) s->deleteCell(n);
            });
    }
    addRefresh();
    loadAccountBGWAndIcon();
    loadInternetData();
}

// ---- loading

void SelfDynamicTableViewController::loadAccountBGWAndIcon() {
    if (userName != timelineDefault("username")) {
        loadNetData();
        loadBGNetData();
        return;
    }
    // The own page: what the app database holds of the member, no request.
    if (const auto& db = session_->database()) {
        // Of several stored records the last one counts. Where there is none, the value already
        // shown stays.
        const auto walls = db->selectBackGroundWallWithName(userName);
        if (!walls.empty()) userBGW = walls.back().value("BGWall", "");
        const auto infos = db->selectDetailUserInfoWithName(userName);
        if (!infos.empty()) {
            userIcon = infos.back().member_avatar.value_or("");
            userNick = infos.back().member_nickname.value_or("");
        }
    }
    reload();
}

// Fetches another member's picture and name. A failed request leaves the header as it is. With
// remark "A", nickname "B" and name "C" the header shows "A"; without the remark it shows "B", and
// without the nickname "C", even if a remark exists.
void SelfDynamicTableViewController::loadNetData() {
    if (userName.empty()) return;
    std::weak_ptr<SelfDynamicTableViewController> weak = selfAs<SelfDynamicTableViewController>();
    session_->clients().member->profile(
        timelineDefault("username"), timelineDefault("doublestoreid"), userName, [weak](const api::Result<api::MemberProfile>& r) {
            auto self = weak.lock();
            if (!self || !r.ok()) return;
            const Value& datas = r.value.datas;
            // A missing picture name becomes "0", so the picture's address does not end at the
            // bare folder.
            self->userIcon = timelineProfileText(datas, "member_avatar").value_or("0");
            const auto remarks = timelineProfileText(datas, "remarks");
            const auto nickname = timelineProfileText(datas, "member_nickname");
            const auto name = timelineProfileText(datas, "member_name").value_or("");
            // A remark wins only over a nickname; without a nickname the member name shows.
            if (!nickname) self->userNick = name;
            else self->userNick = remarks ? *remarks : *nickname;
            self->reload();
        });
}

void SelfDynamicTableViewController::loadBGNetData() {
    if (userName.empty()) return;
    std::weak_ptr<SelfDynamicTableViewController> weak = selfAs<SelfDynamicTableViewController>();
    session_->clients().member->wall(userName, timelineDefault("doublestoreid"),
                                     [weak](const api::Result<std::optional<std::string>>& r) {
                                         auto self = weak.lock();
                                         if (!self || !r.ok()) return;  // a "fail" keeps the wall shown
                                         // A successful answer without a wall clears the old one,
                                         // unlike a failure, which returned above.
                                         self->userBGW = r.value.value_or("");
                                         self->reload();
                                     });
}

// Adds the posts of one page to the end of the lists. The four frame lists and days_ must grow
// together, because the table, rowKind and deleteCell use the same index for each of them. A value
// that is not an array adds nothing.
void SelfDynamicTableViewController::appendPosts(const Value& posts) {
    if (!posts.is_array()) return;
    for (const auto& p : posts) {
        auto post = SelfDynamicModel::SelfDynamicModelWithDictionary(p);
        // A post listed twice (the pages moved under a new post) keeps its latest rows.
        commentRows[post->friend_id] = SelfDynamicInformationViewController::commentRowsOf(p);
        auto frames = framesOf(post);
        // The day is worked out once here and kept as text, so rowKind only has to compare
        // strings.
        days_.push_back(retunTime(post->time));
        modelArray.push_back(std::move(frames.info));
        topModelArray.push_back(std::move(frames.top));
        centreModelArray.push_back(std::move(frames.centre));
        bottomModelArray.push_back(std::move(frames.bottom));
    }
}

// Builds the frames for the four ways a post can be drawn. The kind of a row can change when a
// later page arrives or a neighbour is deleted; with each frame at hand, such a change needs no
// new measurement.
SelfDynamicTableViewController::PostFrames SelfDynamicTableViewController::framesOf(
    const std::shared_ptr<SelfDynamicModel>& post) {
    PostFrames frames{std::make_shared<SelfDynamicCellFrame>(), std::make_shared<SelfDynamicTopCellFrame>(),
                      std::make_shared<SelfDynamicCentreCellFrame>(), std::make_shared<SelfDynamicBottomCellFrame>()};
    // One measurement of the text serves the four.
    const double h = selfdynamic::textHeight(*post);
    frames.info->setModel(post, h);
    frames.top->setModel(post, h);
    frames.centre->setModel(post, h);
    frames.bottom->setModel(post, h);
    return frames;
}

// Reads the list anew and replaces what is shown. The old rows stay on screen until the answer is
// there, because the lists are cleared in the reply and not when the request is sent.
void SelfDynamicTableViewController::loadInternetData() {
    if (userName.empty()) return;
    // Raising the number makes answers to earlier requests stale, those of loadMore included. If a
    // page was asked for under 3 and this call raises the number to 4, that page is dropped when
    // it arrives and cannot be added to the new list.
    const unsigned long generation = ++generation_;
    std::weak_ptr<SelfDynamicTableViewController> weak = selfAs<SelfDynamicTableViewController>();
    session_->clients().friendCircle->wallPosts(
        userName, timelineDefault("doublestoreid"), numberOfPage, [weak, generation](const api::Result<Value>& r) {
            auto self = weak.lock();
            // Without a network answer the old list stays. Other failures go on to the clearing
            // below, so rows the server no longer gives do not remain.
            if (!self || generation != self->generation_ || r.failure == api::Failure::network) return;
            self->modelArray.clear();
            self->topModelArray.clear();
            self->centreModelArray.clear();
            self->bottomModelArray.clear();
            // A detail screen that is still open shares ownership of its comment list, so that
            // list outlives this clearing.
            self->commentRows.clear();
            self->days_.clear();
            self->appendPosts(r.value);
            self->reload();
        });
}

// Replaces the footer with a new one. The old one must leave the table first, or both would show;
// the new one also starts without the "no more data" state that noMore may have set on the old.
void SelfDynamicTableViewController::addRefresh() {
    if (footer_) footer_->removeFromSuperview();
    std::weak_ptr<SelfDynamicTableViewController> weak = selfAs<SelfDynamicTableViewController>();
    // This screen owns the footer and the footer owns the block, so a strong capture would keep
    // both alive for good.
    footer_ = RefreshFooter::footerWithRefreshingBlock([weak] {
        if (auto self = weak.lock()) self->loadMore();
    });
    footer_->setAccessibilityIdentifier("timelineFooter");
    tableView_->addSubview(footer_);
    placeFooter();
}

// Asks for the page after the last one and adds it below. The three outcomes differ: posts are
// appended, a missing network answer gives the page number back, and a refusal by the server
// counts as the end of the list.
void SelfDynamicTableViewController::loadMore() {
    ++numberOfPage;
    if (userName.empty()) return;
    // The request remembers its own page. If page 3 is asked for and no answer comes, the number
    // returns to 2 and the next pull asks for 3 again; if the number has changed meanwhile, it is
    // left alone.
    const long page = numberOfPage;
    // The number is only read here, not raised: a further page belongs to the current list and
    // must not make other answers for it stale.
    const unsigned long generation = generation_;
    std::weak_ptr<SelfDynamicTableViewController> weak = selfAs<SelfDynamicTableViewController>();
    session_->clients().friendCircle->wallPosts(
        userName, timelineDefault("doublestoreid"), page, [weak, page, generation](const api::Result<Value>& r) {
            auto self = weak.lock();
            if (!self || generation != self->generation_) return;  // the list was read again since
            if (r.ok()) {
                self->appendPosts(r.value);
                self->getDataComplete();
            } else if (r.failure == api::Failure::network) {
                // No reply: the page was not had, so the next pull asks for it again.
                if (self->numberOfPage == page) --self->numberOfPage;
                if (self->footer_->isRefreshing()) self->footer_->endRefreshing();
            } else {
                self->noMore();
            }
        });
}

// The rows are loaded first, which moves the footer below them, and only then does the footer stop
// refreshing.
void SelfDynamicTableViewController::getDataComplete() {
    reload();
    if (footer_->isRefreshing()) footer_->endRefreshing();
}

void SelfDynamicTableViewController::noMore() {
    if (footer_->isRefreshing()) footer_->endRefreshingWithNoMoreData();
}

// Goes with changes of the header or of the posts. Calling reloadData alone would leave the footer
// where the old content ended.
void SelfDynamicTableViewController::reload() {
    tableView_->reloadData();
    placeFooter();
}

void SelfDynamicTableViewController::placeFooter() {
    // The footer stands below the content, which each reload may change.
    if (!footer_) return;
    // The content height is up to date only after layout; without this step the footer would be
    // placed by the height from before the reload.
    tableView_->layoutIfNeeded();
    CGRect f = footer_->frame();
    f.origin.y = tableView_->contentSize().height;
    footer_->setFrame(f);
}

// ---- rows

std::string SelfDynamicTableViewController::retunTime(const std::string& time) {
    platform::DateFormatter formatter;
    formatter.setDateFormat("yyyy-MM-dd");
    return formatter.stringFromDate(platform::Date(double(std::strtoll(time.c_str(), nullptr, 10))));
}

// Compares a row's day with the rows directly above and below it. For the days 05-02, 05-02,
// 05-02, 05-01 the kinds are Top, Centre, Bottom and Info. Since only direct neighbours count,
// posts of one day form a group only when they follow each other. The row must lie within days_.
SelfDynamicTableViewController::RowKind SelfDynamicTableViewController::rowKind(long row) const {
    const long count = long(days_.size());
    const std::string& day = days_[std::size_t(row)];
    // The bounds are tested first, so the first and last rows do not read outside the list.
    const bool samePrevious = row > 0 && days_[std::size_t(row - 1)] == day;
    const bool sameNext = row + 1 < count && days_[std::size_t(row + 1)] == day;
    if (samePrevious) return sameNext ? RowKind::Centre : RowKind::Bottom;
    return sameNext ? RowKind::Top : RowKind::Info;
}

long SelfDynamicTableViewController::tableViewNumberOfRowsInSection(const Table&, long section) {
    return section == 0 ? 1 : long(modelArray.size());
}

// Supplies the header or a post's cell. Cells may be reused, so contents and delegate are set each
// time.
std::shared_ptr<UITableViewCell> SelfDynamicTableViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                               const NSIndexPath& ip) {
    auto self = selfAs<SelfDynamicTableViewController>();
    if (ip.section == 0) {
        auto cell = SelfDynamicHeaderCell::cellWithTableView(table);
        cell->delegate = std::static_pointer_cast<SelfDynamicHeaderCellDelegate>(self);
        const std::string root = AppSettings::current()->serverRoot();
        ImageLoader::setImageWithURL(cell->usericon, root + "data/upload/mobile/useravatar/" + userIcon,
                                     UIImage::imageNamed("user"), ImageLoaderRefreshCached);
        ImageLoader::setImageWithURL(cell->backgroundWall, root + "data/upload/mobile/userbgwall/" + userBGW,
                                     UIImage::imageNamed("user"), ImageLoaderRefreshCached);
        cell->usernickname->setText(userNick);
        return cell;
    }
    const auto r = std::size_t(ip.row);
    // The kind is worked out on each call and not stored, as a neighbour may have come or gone.
    // The height method makes the same choice, and the two must agree, or a cell would be drawn in
    // a row sized for another kind.
    switch (rowKind(ip.row)) {
    case RowKind::Info: {
        auto cell = SelfDynamicInfoCell::cellWithTabelView(table);
        cell->setCellFrame(modelArray[r]);
        cell->delegate = std::static_pointer_cast<SelfDynamicInfoCellDelegate>(self);
        return cell;
    }
    case RowKind::Top: {
        auto cell = SelfDynamicInfoTopCell::cellWithTabelView(table);
        cell->setCellFrame(topModelArray[r]);
        cell->delegate = std::static_pointer_cast<SelfDynamicInfoTopCellDelegate>(self);
        return cell;
    }
    case RowKind::Centre: {
        auto cell = SelfDynamicCentreCell::cellWithTabelView(table);
        cell->setCellFrame(centreModelArray[r]);
        cell->delegate = std::static_pointer_cast<SelfDynamicCentreCellDelegate>(self);
        return cell;
    }
    // Bottom is handled after the switch, which gives the method a return on each path.
    case RowKind::Bottom: break;
    }
    auto cell = SelfDynamicBottomCell::cellWithTabelView(table);
    cell->setCellFrame(bottomModelArray[r]);
    cell->delegate = std::static_pointer_cast<SelfDynamicBottomCellDelegate>(self);
    return cell;
}

std::optional<double> SelfDynamicTableViewController::tableViewHeightForRowAtIndexPath(const Table&,
                                                                                      const NSIndexPath& ip) {
    // Three quarters of the screen's width plus 50: 290 on a screen 320 wide.
    if (ip.section == 0) return timelineScreen().width * 0.25 * 3 + 50;
    const auto r = std::size_t(ip.row);
    switch (rowKind(ip.row)) {
    case RowKind::Info: return modelArray[r]->cellHeight;
    case RowKind::Top: return topModelArray[r]->cellHeight;
    case RowKind::Centre: return centreModelArray[r]->cellHeight;
    case RowKind::Bottom: break;
    }
    return bottomModelArray[r]->cellHeight;
}

// Takes a post deleted on the detail screen out of the table. The observer accepts this
// notification from any sender, so the payload's form, the section and the row are checked before
// anything is removed.
void SelfDynamicTableViewController::deleteCell(const platform::Notification& note) {
    const Value key = note.userInfo.is_object() ? note.userInfo.value("Key", Value()) : Value();
    if (!key.is_object() || !key.value("section", Value()).is_number() || !key.value("row", Value()).is_number()) return;
    auto ip = NSIndexPath::indexPathForRow(key["row"].get<long>(), key["section"].get<long>());
    if (modelArray.empty() || topModelArray.empty() || centreModelArray.empty() || bottomModelArray.empty()) return;
    if (ip.section != 1) return;
    // The list may have been read again while the detail showed: the post handed over with
    // that row is looked up by its id, so no other post's row goes.
    if (ip.row == handedRow_) {
        // Stays -1 if the post is no longer listed, and the range check below then ends the
        // method. If post "57" was opened from row 2 and stands in row 3 after a new read, row 3
        // is the one removed.
        ip.row = -1;
        for (std::size_t i = 0; i < modelArray.size(); ++i)
            if (modelArray[i]->model()->friend_id == handedPost_) ip.row = long(i);
        // The remembered row serves one deletion; afterwards a row number is taken as it comes.
        handedRow_ = -1;
    }
    if (ip.row < 0 || std::size_t(ip.row) >= modelArray.size()) return;
    // Erases the same index from each of the parallel lists; leaving one out would shift its later
    // entries against the others.
    const auto at = [&](auto& list) { list.erase(list.begin() + ip.row); };
    at(modelArray);
    at(topModelArray);
    at(centreModelArray);
    at(bottomModelArray);
    at(days_);
    // The lists are shortened before this call, because the table expects its data source to
    // report the new row count when a row is deleted.
    tableView_->deleteRowsAtIndexPaths({ip}, UITableViewRowAnimationBottom);
    reload();  // the neighbours may change kind
}

// ---- taps

void SelfDynamicTableViewController::openDetail(const std::shared_ptr<SelfDynamicModel>& post,
                                                const std::shared_ptr<UITableViewCell>& cell) {
    if (!post || !cell) return;
    const auto ip = tableView_->indexPathForCell(cell);
    if (!ip) return;
    // The reference points into the map, so a list created here for an unknown post is stored as
    // well. The detail screen changes this same list, and its rows are there when the post is
    // opened again.
    auto& rows = commentRows[post->friend_id];
    if (!rows) rows = std::make_shared<SelfDynamicCommentRows>();
    // Row and id are remembered before the push, so that deleteCell can find the post even if the
    // list is read again in between.
    handedRow_ = ip->row;
    handedPost_ = post->friend_id;
    SelfDynamicInformationViewController::pushFromTimeline(session_, navigationController(), post, rows, userNick, *ip);
}

// Each kind of cell has its own delegate method, but the four frames of a post share one model, so
// the taps lead to the same detail.
void SelfDynamicTableViewController::SelfDynamicInfoCellTextClicked(const std::shared_ptr<SelfDynamicCellFrame>& frame,
                                                                    const std::shared_ptr<SelfDynamicInfoCell>& cell) {
    if (frame) openDetail(frame->model(), cell);
}
void SelfDynamicTableViewController::SelfDynamicInfoTopCellTextClicked(const std::shared_ptr<SelfDynamicTopCellFrame>& frame,
                                                                       const std::shared_ptr<SelfDynamicInfoTopCell>& cell) {
    if (frame) openDetail(frame->model(), cell);
}
void SelfDynamicTableViewController::SelfDynamicCentreCellTextClicked(
    const std::shared_ptr<SelfDynamicCentreCellFrame>& frame, const std::shared_ptr<SelfDynamicCentreCell>& cell) {
    if (frame) openDetail(frame->model(), cell);
}
void SelfDynamicTableViewController::SelfDynamicBottomCellTextClicked(
    const std::shared_ptr<SelfDynamicBottomCellFrame>& frame, const std::shared_ptr<SelfDynamicBottomCell>& cell) {
    if (frame) openDetail(frame->model(), cell);
}

// Shows a tapped photo in the full-screen viewer. viewWillAppear has made the viewer before a cell
// can be tapped.
void SelfDynamicTableViewController::SelfDynamicInfoCellInfoImageClicked(const std::string& url) {
    // The overlay joins the key window now if there was none when it was made.
    if (!bigBack_->superview())
        if (auto window = UIApplication::sharedApplication()->keyWindow()) window->addSubview(bigBack_);
    bigBack_->setHidden(false);
    // Views added to the window after the viewer would cover it, so it is raised at each showing.
    if (auto window = bigBack_->superview()) window->bringSubviewToFront(bigBack_);
    // The address is used as the cell gives it, without the server root that the header's pictures
    // need.
    ImageLoader::setImageWithURL(bigImage_, url, nullptr, ImageLoaderRefreshCached);
}

// Only hides the viewer, which is kept for the next photo.
void SelfDynamicTableViewController::hiden() { bigBack_->setHidden(true); }

void SelfDynamicTableViewController::SelfDynamicHeaderCellUserIconClicked(const std::optional<std::string>&) {
    pushToAccountInfomation();
}
void SelfDynamicTableViewController::SelfDynamicHeaderCellUsernickNameClicked(const std::optional<std::string>&) {
    pushToAccountInfomation();
}

// Tells whether the member is a buddy with some follow relation. Entries with the state None are
// passed over, so being in the list is not enough.
bool SelfDynamicTableViewController::didBuddyExist(const std::string& name) const {
    // The timeline names a member as the app server does; a buddy's messaging name may carry
    // the store id after it.
    for (const auto& buddy : session_->chatManager()->buddyList()) {
        if (!buddy || buddy->followState() == KQBuddyFollowStateNone) continue;
        const std::string& buddyName = buddy->username();
        // The full name is tried first, then the member part alone, so buddies are found with or
        // without a store id.
        if (buddyName == name || VelkBaseMessageCell::memberNameOf(buddyName) == name) return true;
    }
    return false;
}

// Opens the member's profile page with a key for the relation. The own name is tested first, so
// the buddy list is searched only for other members; one who is not found there opens as "Nearby".
void SelfDynamicTableViewController::pushToAccountInfomation() {
    const std::string key = userName == timelineDefault("username") ? "Self" : didBuddyExist(userName) ? "Other" : "Nearby";
    auto page = AccountMaterialViewController::initWithUserName(session_, userName, key);
    page->setHidesBottomBarWhenPushed(true);
    if (auto nav = navigationController()) nav->pushViewController(page, true);
}
