/*
 * Runs one chat screen: it loads pages of messages, turns them into table rows of time texts and
 * models, and updates those rows as chat events arrive. Rows are built on the serial messageQueue_
 * against the cursor in queueState_; each result is then posted to the main thread, where rows_
 * and the table change. Events about a single message are matched to the screen by chatter_ and
 * either queue new rows or update a model already listed. setUpConversation has to run before
 * viewDidLoad, which creates the queue and starts the first load.
 */
#include "chatkit/messages/VelkMessageViewController.h"

#include <algorithm>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQChatroom.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQReceipt.h"
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"
#include "ChatService/KQChatManager/types/IKQFileMessageBody.h"
#include "chatkit/helper/NSObject+TessaVo.h"
#include "chatkit/helper/VelkSDKHelper.h"
#include "api/AppClients.h"
#include "session/AppSession.h"
#include "chatkit/input/VelkChatToolbar.h"
#include "chatkit/messages/VelkBaseMessageCell.h"
#include "chatkit/messages/VelkMessageModel.h"
#include "chatkit/messages/VelkMessageViewController+Private.h"
#include "chatkit/messages/VelkMessageTimeCell.h"
#include "platform/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILongPressGestureRecognizer.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "base/UIViewController+HUD.h"

using namespace ui;
using namespace velkchat;

// What the tasks of messageQueue know of the list: the time tag as the queued rows leave it
// and the oldest and newest loaded timestamps. Touched only by those tasks, one at a time.
struct VelkMessageViewController::QueueState {
    VelkMessageRows::Cursor cursor;
};

namespace {

// The clock's seconds times 1000 with the fraction cut off, so 12.5 s gives 12500. It bounds a
// load when the conversation has no latest message.
std::int64_t nowMilliseconds() {
    return static_cast<std::int64_t>(platform::Clock::current()->secondsSince1970() * 1000);
}

bool isApplicationInBackground() {
    auto app = UIApplication::sharedApplication();
    // A missing application object counts as being in the foreground.
    return app && app->applicationState() == UIApplicationStateBackground;
}

// Drops the last strong reference to the screen on the main thread.
template <class T>
void releaseOnMain(std::shared_ptr<T>&& self) {
    if (!self) return;
    // The destructor dismisses the image picker and resets the audio device, so it must not run on
    // messageQueue_ when a task there happens to hold the last reference.
    platform::DispatchQueue::main()->async([self = std::move(self)]() mutable { self.reset(); });
}

}  // namespace

// ---- creation ----------------------------------------------------------------------------------

std::shared_ptr<VelkMessageViewController> VelkMessageViewController::initWithConversationChatter(
    std::shared_ptr<AppSession> session, const std::string& chatter, std::int64_t conversationType) {
    return makeWithChatter<VelkMessageViewController>(std::move(session), chatter, conversationType);
}

VelkMessageViewController::VelkMessageViewController(std::shared_ptr<AppSession> session)
    : session_(std::move(session)) {}

std::shared_ptr<KQChatManager> VelkMessageViewController::chatManager() const { return session_->chatManager(); }

void VelkMessageViewController::setUpConversation(const std::string& chatter, std::int64_t conversationType) {
    chatter_ = chatter;
    conversationType_ = conversationType;
    conversation_ = chatManager()->conversationForChatter(chatter, static_cast<KQConversationType>(conversationType));
    // Tasks capture this pointer for themselves, so the cursor stays valid for a task that
    // outlives the screen.
    queueState_ = std::make_shared<QueueState>();
    // Looked up once, on the main thread: models are built on messageQueue.
    defaultAvatar_ = UIImage::imageNamed("VelkUIResource.bundle/user");
    // Opening a conversation marks it read before the view is even loaded. The lookup may give
    // null, so each use of conversation_ checks for it.
    if (conversation_) conversation_->markAllMessagesAsRead(true);
    setHidesBottomBarWhenPushed(true);
}

// Undoes the registrations of viewDidLoad. The bare this is passed on because weak pointers to the
// screen have already expired by the time a destructor runs.
VelkMessageViewController::~VelkMessageViewController() {
    for (auto token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    auto device = KQCDDeviceManager::sharedInstance();
    device->stopPlaying();
    device->setDelegate({});
    unregisterTessaVoNotification(chatManager(), this);
    // Matches the join in viewDidLoad. A user who was kicked out is no longer in the room, so
    // there is nothing to leave.
    if (conversationType_ == 2 && !isKicked) _leaveChatroom(chatManager(), chatter_);
    if (imagePicker_) {
        imagePicker_->dismissViewControllerAnimated(false);
        imagePicker_.reset();
    }
}

std::weak_ptr<VelkMessageViewController> VelkMessageViewController::weakSelf() {
    return selfAs<VelkMessageViewController>();
}

std::int64_t VelkMessageViewController::_messageTypeFromConversationType() const {
    // Types outside 0 to 2 fall back to 0: 2 stays 2, while 5 gives 0.
    return conversationType_ >= 0 && conversationType_ <= 2 ? conversationType_ : 0;
}

// Swaps the toolbar and gives the table the height that is left: a view 600 high with a toolbar 46
// high leaves 554. A null toolbar removes the old one and gives the table the full height.
void VelkMessageViewController::setChatToolbar(const std::shared_ptr<UIView>& toolbar) {
    if (chatToolbar_) chatToolbar_->removeFromSuperview();
    chatToolbar_ = toolbar;
    if (chatToolbar_) view()->addSubview(chatToolbar_);
    if (tableView) {
        CGRect frame = tableView->frame();
        frame.size.height = view()->frame().size.height - (chatToolbar_ ? chatToolbar_->frame().size.height : 0);
        tableView->setFrame(frame);
    }
}

// ---- life --------------------------------------------------------------------------------------

void VelkMessageViewController::viewDidLoad() {
    VelkRefreshTableViewController::viewDidLoad();
    auto self = selfAs<VelkMessageViewController>();
    view()->setBackgroundColor(UIColor::colorWithRed(248 / 255.0, 248 / 255.0, 248 / 255.0, 1));
    tableView->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    // Older pages come with the pull-down.
    setShowRefreshHeader(true);

    const double h = VelkChatToolbar::defaultHeight();
    const CGSize size = view()->frame().size;
    auto toolbar = VelkChatToolbar::initWithFrame(CGRectMake(0, size.height - h, size.width, h),
                                                  conversationType_ == 0 ? 0 : 1);
    setChatToolbar(toolbar);
    toolbar->setDelegate(self);
    chatBarMoreView = toolbar->moreView();
    faceView = toolbar->faceView();
    recordView = toolbar->recordView();
    // The top margin takes up changes of the view's height, which keeps the toolbar at the bottom
    // edge.
    toolbar->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);

    std::weak_ptr<VelkMessageViewController> weak = self;
    // Ends text entry when a tap is completed. It holds the screen weakly because the screen
    // itself keeps this object in tapTarget_; a strong pointer would make a cycle and neither
    // would be freed.
    struct Taps {
        std::weak_ptr<VelkMessageViewController> screen;
        void keyBoardHidden(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
            auto s = screen.lock();
            if (s && recognizer->state() == UIGestureRecognizerStateEnded) {
                if (auto bar = std::dynamic_pointer_cast<VelkChatToolbar>(s->chatToolbar())) bar->endEditing(true);
            }
        }
    };
    auto taps = std::make_shared<Taps>(Taps{weak});
    auto tap = UITapGestureRecognizer::initWithTarget(taps, &Taps::keyBoardHidden);
    // Touches still reach the cells and buttons underneath, so one tap can both hide the keyboard
    // and act on what was tapped.
    tap->setCancelsTouchesInView(false);
    view()->addGestureRecognizer(tap);
    // Kept by the screen so that the target lives as long as the recognizer can call it.
    tapTarget_ = taps;

    lpgr_ = UILongPressGestureRecognizer::initWithTarget(self, &VelkMessageViewController::handleLongPress);
    lpgr_->setMinimumPressDuration(0.5);
    tableView->addGestureRecognizer(lpgr_);

    // Must exist before the events are registered and the first page is asked for: without a
    // queue, _loadMessagesBefore returns at once and an arriving message gets no row.
    messageQueue_ = platform::DispatchQueue::serial("com.velk.chat.messageQueue");
    KQCDDeviceManager::sharedInstance()->setDelegate(std::weak_ptr<KQCDDeviceManagerDelegate>(self));
    registerTessaVoNotification(chatManager(), self);
    if (conversationType_ == 2) joinChatroom(chatter_);
    // The block holds the screen weakly. A strong capture would keep the screen alive through the
    // notification center, and the destructor that removes this token could not run.
    observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        UIApplicationDidBecomeActiveNotification, nullptr, platform::DispatchQueue::main(),
        [weak](const platform::Notification&) {
            if (auto s = weak.lock()) s->didBecomeActive();
        }));
    // The first page takes the same path as a pull-down. The cursor has no oldest timestamp yet,
    // so the load starts at the newest message.
    tableViewDidTriggerHeaderRefresh();
}

void VelkMessageViewController::viewWillAppear(bool animated) {
    VelkRefreshTableViewController::viewWillAppear(animated);
    setIsViewDidAppear(true);
    VelkSDKHelper::shareHelper()->setIsShowingimagePicker(false);
    // The flag skips one scroll: if it was cleared, the list keeps its position for this
    // appearance, and the next line sets it again for later ones.
    if (scrollToBottomWhenAppear) _scrollViewToBottom(false);
    scrollToBottomWhenAppear = true;
}

void VelkMessageViewController::viewWillDisappear(bool animated) {
    VelkRefreshTableViewController::viewWillDisappear(animated);
    setIsViewDidAppear(false);
    if (conversation_) conversation_->markAllMessagesAsRead(true);
    // Turned off here so that the sensor does not go on blanking the display on the screens that
    // follow.
    KQCDDeviceManager::sharedInstance()->disableProximitySensor();
}

void VelkMessageViewController::setIsViewDidAppear(bool appeared) {
    // Set before the loop below, because _shouldSendHasReadAckForMessage refuses every message
    // while this flag is false.
    isViewDidAppear_ = appeared;
    if (!appeared) return;
    Messages due;
    for (const auto& m : rows_.messages())
        if (_shouldSendHasReadAckForMessage(m, false)) due.push_back(m);
    // The messages were chosen with read as false, which leaves out images, voice and video.
    // Passing true now does not bring those back, since they are not in the list.
    _sendHasReadResponseForMessages(due, true);
    if (conversation_) conversation_->markAllMessagesAsRead(true);
}

void VelkMessageViewController::didBecomeActive() {
    // The rows of every loaded message again, built on the queue from a copy; a delete from the
    // menu in between asks for them once more.
    const Messages copy = rows_.messages();
    // Compared again on the main thread: another value means that a message was deleted after the
    // copy was taken, and the rows built from that copy would show it again.
    const auto deletions = deletions_;
    auto state = queueState_;
    std::weak_ptr<VelkMessageViewController> weak = weakSelf();
    messageQueue_->async([weak, copy, deletions, state] {
        auto self = weak.lock();
        if (!self) return;
        Rows rows = state->cursor.again(copy, self->_timeText(), self->_modelFor());
        // Read on the queue right after the rows are built, since a later task may move the cursor
        // before the main thread gets to the step below.
        const double tag = state->cursor.tag;
        platform::DispatchQueue::main()->async([self = std::move(self), rows = std::move(rows), deletions, tag] {
            if (self->deletions_ != deletions) {
                self->didBecomeActive();
                return;
            }
            // An arrival queued after the copy is appended after this reset, because both queues
            // run their tasks in the order they were added.
            self->rows_.resetRows(rows, tag);
            if (self->tableView) self->tableView->reloadData();
            // By the default rule no acknowledgements go out while the app is in the background.
            // This sends the ones that were held back, provided the screen is still showing.
            if (self->isViewDidAppear_) self->setIsViewDidAppear(true);
        });
    });
}

void VelkMessageViewController::whenQueueDrained(std::function<void()> done) {
    // Without a queue the callback is still posted and not called directly, so for a caller on the
    // main thread it runs after the caller returns in either case.
    if (!messageQueue_) {
        platform::DispatchQueue::main()->async(std::move(done));
        return;
    }
    messageQueue_->async([done = std::move(done)]() mutable {
        // Queued after every main-thread step of the earlier tasks.
        platform::DispatchQueue::main()->async(std::move(done));
    });
}

// ---- the list ----------------------------------------------------------------------------------

void VelkMessageViewController::tableViewDidTriggerHeaderRefresh() {
    rows_.resetTimeTag();
    // With no timestamp given, the queue task picks the starting point itself when its turn comes.
    _loadMessagesBefore(std::nullopt, messageCountOfPage, true);
    // The header is closed at once, without waiting for the page. The table is reloaded by
    // _applyPage when the rows are ready.
    tableViewDidFinishTriggerHeader(true, true);
}

// Loads up to count messages from before a timestamp. Despite its name, append puts the page in
// front of the rows already loaded; false replaces the whole list with the page.
void VelkMessageViewController::_loadMessagesBefore(std::optional<std::int64_t> timestamp, std::int64_t count,
                                                    bool append) {
    if (!messageQueue_ || count <= 0) return;
    std::weak_ptr<VelkMessageViewController> weak = weakSelf();
    auto state = queueState_;
    // Done before the task is queued because it may write conversation_. The task then works with
    // its own captured pointer.
    auto conversation = _refreshConversation();
    messageQueue_->async([weak, state, conversation, timestamp, count, append] {
        auto self = weak.lock();
        if (!self) return;
        // The queue's own oldest: two pull-downs in a row load two different pages.
        std::int64_t before = 0;
        // A given timestamp wins, then the oldest one loaded, then a bound just past the latest
        // message: a latest at 1000 gives 1001, so that this message itself lies below the bound.
        if (timestamp) {
            before = *timestamp;
        } else if (append && state->cursor.oldest) {
            before = *state->cursor.oldest;
        } else {
            auto latest = conversation ? conversation->latestMessage() : nullptr;
            before = latest ? latest->timestamp() + 1 : nowMilliseconds() + 1;
        }
        Messages page;
        auto ds = self->dataSource();
        // An answer from the data source is final even when it is an empty page. The conversation
        // is asked only when there is no data source or it gives no answer.
        std::optional<Messages> answered;
        if (ds) answered = ds->messageViewControllerLoadMessageFromTimestamp(self, before, count);
        if (answered) {
            page = std::move(*answered);
        } else if (conversation) {
            page = conversation->loadNumbersOfMessages(static_cast<std::uint64_t>(count), before).value_or(Messages{});
        }
        // Null entries from either source go before rows are built, so an all-null page also ends
        // in the empty case below.
        page.erase(std::remove(page.begin(), page.end(), nullptr), page.end());
        if (page.empty()) {
            // This task may hold the last reference by now, so even the early exit hands it to the
            // main thread.
            releaseOnMain(std::move(self));
            return;
        }
        // The cursor takes in the page here and not when the page is shown. This is what lets the
        // next queued pull-down continue from the right place before the main thread has caught
        // up.
        Rows rows = state->cursor.page(page, append, self->_timeText(), self->_modelFor());
        platform::DispatchQueue::main()->async(
            [self = std::move(self), page = std::move(page), rows = std::move(rows), append]() mutable {
                self->_applyPage(std::move(page), std::move(rows), append);
            });
    });
}

// Main-thread half of a load: puts the page into rows_, reloads the table, sets the scroll
// position, then starts downloads and acknowledgements for the page.
void VelkMessageViewController::_applyPage(Messages page, Rows rows, bool append) {
    // The row to show at the top: the newest of an older page, else the last.
    long target = 0;
    if (append) {
        auto change = rows_.prependPage(std::move(page), std::move(rows));
        // From here on page holds just the messages that prependPage reports as added, so the
        // downloads and acknowledgements below skip the rest.
        page = std::move(change.added);
        // With 12 new rows in front the target is row 11, the last of them. With none it is -1 and
        // the list does not scroll.
        target = change.rowsInFront - 1;
    } else {
        rows_.replaceWithPage(page, std::move(rows));
        target = long(rows_.size()) - 1;
    }
    if (tableView) {
        tableView->reloadData();
        if (target >= 0) {
            const CGRect rect = tableView->rectForRowAtIndexPath({0, target});
            // The largest offset that does not scroll past the end: content 900 high in a table
            // 600 high gives 300, so a row at 850 still scrolls to 300. A list shorter than the
            // table gives 0.
            const double maxOffset =
                std::max(0.0, tableView->contentSize().height - tableView->frame().size.height);
            tableView->setContentOffset(CGPointMake(0, std::min(rect.origin.y, maxOffset)), false);
        }
    }
    for (const auto& m : page) _downloadMessageAttachments(m);
    _sendHasReadResponseForMessages(page, false);
}

// The caller supplies and keeps its own tag here, which format can change through the reference.
// The queue tasks use the cursor's tag instead.
VelkMessageViewController::Rows VelkMessageViewController::formatMessages(const Messages& messages, double& tag) {
    return VelkMessageRows::format(messages, tag, _timeText(), _modelFor());
}

// Gives an empty function when there is no data source. Otherwise the function holds the screen
// strongly, so queue tasks use it as a temporary that is gone before they hand their own reference
// to the main thread.
VelkMessageRows::TimeText VelkMessageViewController::_timeText() {
    auto ds = dataSource();
    if (!ds) return {};
    return [ds, self = selfAs<VelkMessageViewController>()](double seconds) {
        return ds->messageViewControllerStringForDate(self, seconds);
    };
}

VelkMessageRows::ModelFor VelkMessageViewController::_modelFor() {
    // Captures a bare this, so the function is valid only while its user holds the screen, as the
    // queue tasks do through self.
    return [this](const Message& message) { return _modelForMessage(message); };
}

// Takes the data source's model if it gives one, else builds the standard one. It is called on
// messageQueue_, so a data source has to be able to answer from that thread.
VelkMessageViewController::Model VelkMessageViewController::_modelForMessage(const Message& message) {
    if (auto ds = dataSource()) {
        if (auto answered = ds->messageViewControllerModelForMessage(selfAs<VelkMessageViewController>(), message))
            return *answered;
    }
    auto model = VelkMessageModel::initWithMessage(chatManager(), message);
    model->setAvatarImage(defaultAvatar_);
    model->setFailImageName("VelkUIResource.bundle/imageDownloadFail");
    return model;
}

void VelkMessageViewController::addMessageToDataSource(const Message& message,
                                                       const std::shared_ptr<IKQChatProgressDelegate>&) {
    if (!message) return;
    // The message is recorded at once but its rows follow later, so rows_.messages() can be ahead
    // of the visible rows while tasks are waiting.
    rows_.addMessage(message);
    if (!messageQueue_) return;
    std::weak_ptr<VelkMessageViewController> weak = weakSelf();
    auto state = queueState_;
    messageQueue_->async([weak, state, message] {
        auto self = weak.lock();
        if (!self) return;
        Rows rows = state->cursor.arrival(message, self->_timeText(), self->_modelFor());
        const double tag = state->cursor.tag;
        platform::DispatchQueue::main()->async([self = std::move(self), rows = std::move(rows), message, tag] {
            // When appendRows reports false, the table is left alone.
            if (!self->rows_.appendRows(message, rows, tag) || !self->tableView) return;
            self->_reloadForArrivalsSoon();
        });
    });
}

// Merges a burst of arrivals into one reload. If ten rows are appended before the posted block
// runs, the first sets the flag, the other nine return here, and the block shows all ten.
void VelkMessageViewController::_reloadForArrivalsSoon() {
    if (arrivalsReloadPending_) return;
    arrivalsReloadPending_ = true;
    platform::DispatchQueue::main()->async([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the reload and also when there is no table, so that the next arrival can
        // ask for a reload of its own.
        self->arrivalsReloadPending_ = false;
        if (!self->tableView) return;
        self->tableView->reloadData();
        // Comes after the reload because the bottom is worked out from the content height, which
        // has to include the new rows.
        self->_scrollViewToBottom(true);
    });
}

// Gives a listed message a fresh model, for example once its thumbnail has arrived. Messages of
// other chatters are ignored, so callers need not check that themselves.
void VelkMessageViewController::reloadTableViewDataWithMessage(const Message& message) {
    if (!message || message->conversationChatter().value_or("") != chatter_ || !messageQueue_) return;
    std::weak_ptr<VelkMessageViewController> weak = weakSelf();
    messageQueue_->async([weak, message] {
        auto self = weak.lock();
        if (!self) return;
        auto model = self->_modelForMessage(message);
        platform::DispatchQueue::main()->async([self = std::move(self), model, message] {
            // The row is looked up by message id only now, since pages or arrivals may have moved
            // it while the model was being built.
            if (auto row = self->rows_.replaceModel(message->messageId().value_or(""), model)) self->_reloadRow(*row);
        });
    });
}

void VelkMessageViewController::_reloadRow(long row) {
    // Rows that arrived are not in the table until its pending reload, which shows them all.
    if (!tableView || arrivalsReloadPending_) return;
    // A table view expects the same row count before and after such a block when rows are only
    // reloaded, hence the early return above while appended rows are still unknown to it.
    tableView->beginUpdates();
    tableView->reloadRowsAtIndexPaths({NSIndexPath{0, row}}, UITableViewRowAnimationNone);
    tableView->endUpdates();
}

void VelkMessageViewController::_scrollViewToBottom(bool animated) {
    if (!tableView) return;
    const double content = tableView->contentSize().height, height = tableView->frame().size.height;
    // Content 900 high in a table 600 high scrolls to 300. A list that fits is not moved.
    if (content > height) tableView->setContentOffset(CGPointMake(0, content - height), animated);
}

const std::shared_ptr<KQConversation>& VelkMessageViewController::_refreshConversation() {
    // The chat manager may hold a newer object for the chatter (its table is rebuilt when
    // conversations are reloaded): an old one's latest message would hide newer messages
    // from a load that starts after it.
    if (auto current = chatManager()->conversationForChatter(chatter_)) conversation_ = current;
    // Still the earlier object, or null, if the manager has none for this chatter.
    return conversation_;
}

// Fetches what a row needs to be useful: the thumbnail of an image or video, the file of a voice
// message. Failed downloads are asked for again along with pending ones, so loading a page also
// retries earlier failures.
void VelkMessageViewController::_downloadMessageAttachments(const Message& message) {
    auto body = firstBody(message);
    if (!body) return;
    const auto type = body->messageBodyType();
    std::weak_ptr<VelkMessageViewController> weak = weakSelf();
    if (type == KQMessageBodyTypeImage || type == KQMessageBodyTypeVideo) {
        // Starts as succeeded so that a body of neither class below leads to no fetch.
        KQAttachmentDownloadStatus status = KQAttachmentDownloadSucceeded;
        if (auto image = std::dynamic_pointer_cast<KQImageMessageBody>(body)) status = image->thumbnailDownloadStatus();
        if (auto video = std::dynamic_pointer_cast<KQVideoMessageBody>(body)) status = video->thumbnailDownloadStatus();
        if (status != KQAttachmentDownloadFailed && status != KQAttachmentDownloadPending) return;
        chatManager()->asyncFetchMessageThumbnail(
            message, nullptr,
            [weak](const std::shared_ptr<KQMessage>& fetched, std::shared_ptr<KQError> error) {
                // The download can outlast the screen. In that case neither the hint nor the row
                // update happens.
                auto self = weak.lock();
                if (!self) return;
                if (error)
                    showHint(localized("message.thumImageFail"));
                else
                    self->reloadTableViewDataWithMessage(fetched);
            },
            nullptr);
    } else if (type == KQMessageBodyTypeVoice) {
        auto file = std::dynamic_pointer_cast<IKQFileMessageBody>(body);
        if (!file) return;
        // No callback is passed for voice files; didMessageAttachmentsStatusChanged is where a
        // finished one updates its row.
        const auto status = file->attachmentDownloadStatus();
        if (status == KQAttachmentDownloadFailed || status == KQAttachmentDownloadPending)
            chatManager()->asyncFetchMessage(message, nullptr);
    }
}

// ---- read acknowledgements and marking ---------------------------------------------------------

std::string VelkMessageViewController::_signedInUser() const {
    const auto info = chatManager()->loginInfo();
    // Each step is checked before the next access, so a missing login, a missing name or a name
    // that is not a string all give an empty result.
    if (!info || !info->is_object() || !info->contains("username") || !(*info)["username"].is_string()) return {};
    return (*info)["username"].get<std::string>();
}

// The default rule for read acknowledgements: a chat message not yet acknowledged, sent by someone
// else, with the app in front and the screen showing. Images, voice and video return read itself,
// so merely listing them is not enough.
bool VelkMessageViewController::_shouldSendHasReadAckForMessage(const Message& message, bool read) const {
    if (!message || message->messageType() != KQMessageTypeChat || message->isReadAcked()) return false;
    const auto me = _signedInUser();
    if (message->from().value_or("") == me) return false;
    if (isApplicationInBackground() || !isViewDidAppear_) return false;
    const auto body = firstBody(message);
    const std::int64_t type = body ? std::int64_t(body->messageBodyType()) : 0;
    if (type == KQMessageBodyTypeVideo || type == KQMessageBodyTypeVoice || type == KQMessageBodyTypeImage) return read;
    return true;
}

void VelkMessageViewController::_sendHasReadResponseForMessages(const Messages& messages, bool isRead) {
    auto ds = dataSource();
    auto self = selfAs<VelkMessageViewController>();
    Messages chosen;
    for (const auto& m : messages) {
        std::optional<bool> answer;
        // The data source can decide either way, even for a message the default rule would refuse.
        // Without an answer the default rule applies.
        if (ds) answer = ds->messageViewControllerShouldSendHasReadAckForMessage(self, m, isRead);
        if (answer ? *answer : _shouldSendHasReadAckForMessage(m, isRead)) chosen.push_back(m);
    }
    if (chosen.empty() || !messageQueue_) return;
    // Captures the messages and the manager but not the screen, so acknowledgements already queued
    // still go out after the screen is closed.
    messageQueue_->async([chosen, manager = chatManager()] {
        for (const auto& m : chosen) manager->sendReadAckForMessage(m);
    });
}

// Decides whether incoming messages count as read at once. The data source's answer comes first,
// else the app must be in front and the screen showing.
bool VelkMessageViewController::_shouldMarkMessageAsRead() {
    if (auto ds = dataSource()) {
        if (auto answer = ds->messageViewControllerShouldMarkMessagesAsRead(selfAs<VelkMessageViewController>()))
            return *answer;
    }
    return !isApplicationInBackground() && isViewDidAppear_;
}

// ---- table -------------------------------------------------------------------------------------

std::shared_ptr<UITableViewCell> VelkMessageViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                          const NSIndexPath& indexPath) {
    // A table view must get a cell for every row it asks about, so an index outside rows_ yields a
    // blank one.
    if (indexPath.row < 0 || indexPath.row >= long(rows_.size())) return UITableViewCell::initWithStyle(UITableViewCellStyleDefault, "");
    const auto& row = rows_[indexPath.row];
    // A row holds either a time text or a model. Once the text case has returned, std::get below
    // cannot fail.
    if (const auto* text = std::get_if<std::string>(&row)) {
        auto cell = std::dynamic_pointer_cast<VelkMessageTimeCell>(
            table->dequeueReusableCellWithIdentifier(VelkMessageTimeCell::cellIdentifier()));
        if (!cell) {
            cell = VelkMessageTimeCell::initWithStyle(UITableViewCellStyleDefault, VelkMessageTimeCell::cellIdentifier());
            cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
        }
        cell->setTitle(*text);
        return cell;
    }
    const auto& model = std::get<Model>(row);
    auto self = selfAs<VelkMessageViewController>();
    if (auto d = delegate()) {
        // A null cell counts as no answer. A custom cell that has no delegate yet gets this screen
        // as one, while a delegate it already has is kept.
        if (auto answered = d->messageViewControllerCellForMessageModel(table, model); answered && *answered) {
            if (auto messageCell = std::dynamic_pointer_cast<VelkMessageCell>(*answered);
                messageCell && !messageCell->delegate())
                messageCell->setDelegate(self);
            return *answered;
        }
    }
    // The identifier is derived from the model, so a cell taken from the reuse pool was made for a
    // model with the same identifier.
    const auto identifier = VelkMessageCell::cellIdentifierWithModel(model);
    auto cell = std::dynamic_pointer_cast<VelkMessageCell>(table->dequeueReusableCellWithIdentifier(identifier));
    if (!cell) {
        auto made = VelkBaseMessageCell::initWithStyle(UITableViewCellStyleDefault, identifier, model);
        made->setChatManager(chatManager());
        made->setMemberClient(session_->clients().member);
        made->setSelectionStyle(UITableViewCellSelectionStyleNone);
        made->setDelegate(self);
        cell = made;
    }
    // Set on new and reused cells alike; a reused one would otherwise keep showing its previous
    // message.
    cell->setModel(model);
    return cell;
}

std::optional<double> VelkMessageViewController::tableViewHeightForRowAtIndexPath(const Table& table,
                                                                                  const NSIndexPath& indexPath) {
    if (indexPath.row < 0 || indexPath.row >= long(rows_.size())) return 0.0;
    const auto& row = rows_[indexPath.row];
    if (std::holds_alternative<std::string>(row)) return timeCellHeight;
    const auto& model = std::get<Model>(row);
    if (auto d = delegate()) {
        // A height of 0 from the delegate means no answer and leads to the standard height.
        if (auto h = d->messageViewControllerHeightForMessageModel(selfAs<VelkMessageViewController>(), model,
                                                                   table->frame().size.width);
            h && *h != 0)
            return *h;
    }
    return VelkBaseMessageCell::cellHeightWithModel(model);
}

// ---- events ------------------------------------------------------------------------------------

bool VelkMessageViewController::respondsTo(std::string_view event) const {
    static const std::string_view handled[] = {
        kDidReceiveMessage,      kDidReceiveCmdMessage,        kDidReceiveOfflineMessages,
        kDidReceiveMessageId,    kDidReceiveHasReadResponse,   kDidSendMessage,
        kDidMessageAttachmentsStatusChanged, kGroupDidLeave,   kChatroomOccupantDidJoin,
        kChatroomOccupantDidLeave, kBeKickedOutFromChatroom,
    };
    return std::find(std::begin(handled), std::end(handled), event) != std::end(handled);
}

// Adds the row whatever state the app is in. By the default rules a message that comes in the
// background is neither acknowledged nor marked read here; didBecomeActive makes up for that.
void VelkMessageViewController::didReceiveMessage(kqchat::Message message) {
    if (!message || message->conversationChatter().value_or("") != chatter_) return;
    addMessageToDataSource(message, nullptr);
    _sendHasReadResponseForMessages({message}, false);
    if (_shouldMarkMessageAsRead() && conversation_)
        conversation_->markMessageWithId(message->messageId().value_or(""), true);
}

void VelkMessageViewController::didReceiveOfflineMessages(const kqchat::Messages& messages) {
    if (messages.empty()) return;
    if (_shouldMarkMessageAsRead() && conversation_) conversation_->markAllMessagesAsRead(true);
    auto conversation = _refreshConversation();
    auto latest = conversation ? conversation->latestMessage() : nullptr;
    const std::int64_t before = latest ? latest->timestamp() + 1 : nowMilliseconds() + 1;
    // Replaces the list with one long enough for old and new: 20 loaded messages and 5 offline
    // ones ask for 25, so the list does not become shorter than it was.
    _loadMessagesBefore(before, std::int64_t(rows_.messages().size() + messages.size()), false);
}

void VelkMessageViewController::didReceiveMessageId(const std::string& messageId, const std::string& chatter,
                                                    kqchat::Error error) {
    // Only failures matter here; a call without an error changes nothing.
    if (!error || chatter != chatter_) return;
    const auto row = rows_.rowOfMessageId(messageId);
    if (!row) return;
    const auto model = rows_.modelAt(*row);
    if (auto m = model->message()) m->setDeliveryState(KQMessageDeliveryStateFailed);
    // A delegate that returns true has taken over the failure, so both the row reload and the
    // forbidden-words hint are skipped.
    if (auto d = delegate(); d && d->messageViewControllerDidFailSendingMessageModel(selfAs<VelkMessageViewController>(), model, error))
        return;
    _reloadRow(*row);
    if (error->errorCode() == KQErrorMessageContainSensitiveWords) _showHintAboveToolbar(localized("message.forbiddenWords"));
}

void VelkMessageViewController::didReceiveHasReadResponse(std::shared_ptr<KQReceipt> receipt) {
    if (!receipt || receipt->conversationChatter().value_or("") != chatter_) return;
    // The receipt's chatId is what identifies the acknowledged message, so it is looked up as a
    // message id.
    const auto row = rows_.rowOfMessageId(receipt->chatId().value_or(""));
    if (!row) return;
    const auto model = rows_.modelAt(*row);
    if (auto m = model->message()) m->setIsReadAcked(true);
    if (auto d = delegate(); d && d->messageViewControllerDidReceiveHasReadAckForModel(selfAs<VelkMessageViewController>(), model))
        return;
    if (tableView) tableView->reloadData();
}

void VelkMessageViewController::didSendMessage(kqchat::Message message, kqchat::Error error) {
    if (!message || message->conversationChatter().value_or("") != chatter_) return;
    const auto row = rows_.rowOfMessageId(message->messageId().value_or(""));
    if (!row) return;
    const auto model = rows_.modelAt(*row);
    // The model may hold a different object for the same message. The new state is then copied
    // over; if it is the same object, it already has it.
    if (auto m = model->message(); m && m != message) m->setDeliveryState(message->deliveryState());
    auto d = delegate();
    auto self = selfAs<VelkMessageViewController>();
    // A missing delegate counts as not handled, for success and failure alike, and the table is
    // reloaded.
    const bool handled = error ? d && d->messageViewControllerDidFailSendingMessageModel(self, model, error)
                               : d && d->messageViewControllerDidSendMessageModel(self, model);
    if (!handled && tableView) tableView->reloadData();
}

// Waits for the part the row shows: the thumbnail for images and videos, the file itself for
// voice. The chatter is not compared here because reloadTableViewDataWithMessage does that.
void VelkMessageViewController::didMessageAttachmentsStatusChanged(kqchat::Message message, kqchat::Error error) {
    if (error || !message) return;
    auto body = firstBody(message);
    if (!body) return;
    bool done = false;
    if (auto image = std::dynamic_pointer_cast<KQImageMessageBody>(body))
        done = image->thumbnailDownloadStatus() == KQAttachmentDownloadSucceeded;
    else if (auto video = std::dynamic_pointer_cast<KQVideoMessageBody>(body))
        done = video->thumbnailDownloadStatus() == KQAttachmentDownloadSucceeded;
    else if (body->messageBodyType() == KQMessageBodyTypeVoice)
        if (auto file = std::dynamic_pointer_cast<IKQFileMessageBody>(body))
            done = file->attachmentDownloadStatus() == KQAttachmentDownloadSucceeded;
    if (done) reloadTableViewDataWithMessage(message);
}

void VelkMessageViewController::setProgress(float progress, const std::shared_ptr<KQMessage>& message,
                                           const std::shared_ptr<IKQMessageBody>& body) {
    if (!message || message->conversationChatter().value_or("") != chatter_) return;
    const auto row = rows_.rowOfMessageId(message->messageId().value_or(""));
    if (!row) return;
    const auto model = rows_.modelAt(*row);
    // The model is updated in place and the data source is told. No row is reloaded, as progress
    // can change many times during one transfer.
    model->setProgress(progress);
    if (auto ds = dataSource()) ds->messageViewControllerUpdateProgress(selfAs<VelkMessageViewController>(), progress, model, body);
}

void VelkMessageViewController::groupDidLeave(kqchat::Group group, std::int64_t, kqchat::Error) {
    if (conversationType_ == 0 || !group || group->groupId() != chatter_) return;
    auto nav = navigationController();
    if (!nav) return;
    auto self = selfAs<VelkMessageViewController>();
    // The first pop removes whatever was pushed above this screen, the second removes the screen
    // itself. self keeps it alive until both are done.
    nav->popToViewController(self, false);
    nav->popViewControllerAnimated(false);
}

void VelkMessageViewController::_showHintAboveToolbar(const std::string& text) {
    // The taller the toolbar, the smaller the offset: a height of 46 gives 4, and without a
    // toolbar it is 50.
    showHint(text, 50 - (chatToolbar_ ? chatToolbar_->frame().size.height : 0));
}

void VelkMessageViewController::chatroomOccupantDidJoin(std::shared_ptr<KQChatroom> chatroom, const std::string& username) {
    // Arguments fill the placeholders in order, user name first and room id second, so each
    // translation has to keep that order. A null room leaves the second one blank.
    _showHintAboveToolbar(formatWith(localized("chatroom.join"), {username, chatroom ? chatroom->chatroomId() : ""}));
}

void VelkMessageViewController::chatroomOccupantDidLeave(std::shared_ptr<KQChatroom> chatroom, const std::string& username) {
    _showHintAboveToolbar(formatWith(localized("chatroom.leave"), {username, chatroom ? chatroom->chatroomId() : ""}));
}

void VelkMessageViewController::beKickedOutFromChatroom(std::shared_ptr<KQChatroom> chatroom, std::int64_t) {
    if (!chatroom || chatroom->chatroomId() != chatter_) return;
    // Set before the pop, because the destructor reads it to decide whether the room still has to
    // be left.
    isKicked = true;
    _showHintAboveToolbar(formatWith(localized("chatroom.remove"), {chatroom->chatroomId()}));
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}
