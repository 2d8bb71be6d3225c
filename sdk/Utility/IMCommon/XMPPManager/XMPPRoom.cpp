/*
 * Runs one multi-user chat room (XEP-0045): joining and leaving, the configuration form,
 * affiliations and roles, occupant lists and invitations. Requests build their stanza on the
 * module queue; those that need an answer are tracked by element id, and a tag inside the id tells
 * the answer handler which change it belongs to. Answers end in delegate events. Presences from
 * the room move the state bits from joining to joined and clear them when the user is out.
 * `mutex_` guards the state and is released before the stream, the storage or a delegate is
 * called.
 */
#include "Utility/IMCommon/XMPPManager/XMPPRoom.h"

#include <cassert>

#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoomStanzas.h"
#include "Utility/utils/KQLog.h"

namespace {
// A plain substring test: the tag sits behind the UUID that newElementId puts first.
bool contains(const std::string& text, const char* tag) { return text.find(tag) != std::string::npos; }

// The items share one query, so a change for several occupants gets a single answer that holds for
// all of them.
XMPPIQPtr adminIQ(const XMPPJID& room, const std::string& type, const std::string& elementId,
                  const std::vector<XMPPElementPtr>& items) {
    auto query = XMPPElement::elementWithName("query", XMPPMUCAdminNamespace);
    for (const auto& item : items) query->addChild(item);
    return XMPPIQ::iqWithType(type, room, elementId, query);
}

// A copy of the answer holding a "result" child with the requested value.
XMPPIQPtr withResult(const XMPPIQPtr& iq, const std::string& value) {
    // Without an answer there is nothing to copy, and the delegate is told of the failure with a
    // null IQ.
    if (!iq) return nullptr;
    // The child goes on a copy so that the received stanza stays as it came for others that hold
    // it.
    auto copy = XMPPIQ::iqFromElement(iq->copy());
    copy->addChild(XMPPElement::elementWithNameStringValue("result", value));
    return copy;
}
}  // namespace

// The storage is attached only once it has accepted this room and its queue. If it refuses, the
// room is returned all the same with `storage_` unset, and the presence and leave paths test for
// that and go on without it. A null storage stops a build with assertions; with NDEBUG it takes
// the logged branch.
std::shared_ptr<XMPPRoom> XMPPRoom::initWithRoomStorage(const std::shared_ptr<XMPPRoomStorage>& storage,
                                                         const XMPPJID& roomJID,
                                                         std::shared_ptr<platform::DispatchQueue> queue) {
    assert(storage != nullptr && "Invalid parameter not satisfying: storage != nil");
    auto room = std::make_shared<XMPPRoom>(roomJID, std::move(queue));
    if (storage && storage->configureWithParent(*room, room->moduleQueue())) {
        platform::MutexLock lock(room->mutex_);
        room->storage_ = storage;
    } else {
        KQLog("%s: %s - Unable to configure storage!", "XMPPRoom", __func__);
    }
    return room;
}

// The room is kept by its bare JID: presences are matched against it, and myRoomJID adds the
// nickname as the resource. Without a queue the room gets a serial one of its own, so its blocks
// run one after another.
XMPPRoom::XMPPRoom(XMPPJID roomJID, std::shared_ptr<platform::DispatchQueue> queue)
    : XMPPModule(queue ? std::move(queue) : platform::DispatchQueue::serial("xmpp.room")),
      roomJID_(roomJID.bareJID()) {}

// ---- life cycle ------------------------------------------------------------------------------

void XMPPRoom::didActivate() {
    // A tracker belongs to the stream it was made with, so each activation makes a new one.
    auto tracker = XMPPIDTracker::tracker(xmppStream(), moduleQueue());
    platform::MutexLock lock(mutex_);
    tracker_ = std::move(tracker);
}

// Called while the room is being detached, either for good or because currentStream is moving it
// to another stream; `rebinding_` tells the two apart.
void XMPPRoom::willDeactivate() {
    bool rebinding;
    {
        platform::MutexLock lock(mutex_);
        rebinding = rebinding_;
    }
    // A move between streams is no departure, so no unavailable presence goes out for it.
    if (!rebinding && isJoined()) leaveRoom();
    std::shared_ptr<XMPPIDTracker> tracker;
    {
        // Moving the pointer out leaves `tracker_` null, so sendTracked stops at once from here
        // on; the ids are dropped outside the lock.
        platform::MutexLock lock(mutex_);
        tracker = std::move(tracker_);
    }
    if (tracker) tracker->removeAllIDs();
}

// Keeps the room on the stream the manager uses now. With the room on stream A and the manager on
// B, the room is deactivated on A, activated on B, and B is returned; with no manager stream, or
// the same one, the room's own stream is returned, which may be null.
std::shared_ptr<XMPPStream> XMPPRoom::currentStream() {
    auto own = xmppStream();
    auto current = XMPPManager::sharedInstance()->xmppStream();
    if (!current || current == own) return own;
    if (own) {
        {
            // The flag must be up before deactivate, since willDeactivate reads it and would
            // otherwise leave a joined room. The lock is let go first because willDeactivate takes
            // it too.
            platform::MutexLock lock(mutex_);
            rebinding_ = true;
        }
        deactivate();
        platform::MutexLock lock(mutex_);
        rebinding_ = false;
    }
    activate(current);
    return current;
}

// Runs the block at once when already on the queue, else later: a caller on another thread must
// not expect the work to be done on return. The blocks hold a shared pointer to the room, so it
// lives until they have run.
void XMPPRoom::onModuleQueue(std::function<void()> block) {
    if (moduleQueue()->isCurrent())
        block();
    else
        moduleQueue()->async(std::move(block));
}

// The shared pointer in the closure keeps the room alive until the delegates have been called.
// This needs the room to be owned by a shared_ptr, as initWithRoomStorage makes it.
template <class Fn>
void XMPPRoom::notify(Fn call) {
    auto self = std::static_pointer_cast<XMPPRoom>(shared_from_this());
    notifyDelegates<XMPPRoomDelegate>([self, call](XMPPRoomDelegate& d) { call(d, *self); });
}

// With no stream the element is dropped; nothing is kept for a later connection.
void XMPPRoom::send(const XMPPElementPtr& element) {
    if (auto stream = currentStream()) stream->sendElement(element);
}

// Sends an IQ and hands its answer to `handler` together with the id it was sent under. The
// handlers must accept a null answer.
void XMPPRoom::sendTracked(const XMPPIQPtr& iq, Handler handler) {
    // The stream comes first: currentStream may move the room to another stream, which replaces
    // the tracker, and the IQ has to be registered with the new one.
    auto stream = currentStream();
    auto tracker = responseTracker();
    if (!stream || !tracker) return;
    // A weak pointer, so a pending request does not keep the room alive; an answer for a room that
    // is gone is ignored.
    std::weak_ptr<XMPPRoom> weak = std::static_pointer_cast<XMPPRoom>(shared_from_this());
    // Kept beside the answer: a null answer has no id, yet the handlers still need the tag to name
    // the change that failed.
    const std::string elementId = iq->elementID();
    // Tracked before it leaves, so the time-out runs from the send.
    tracker->addElement(
        iq,
        [weak, handler = std::move(handler), elementId](const XMPPIQPtr& answer) {
            if (auto self = weak.lock()) handler(*self, answer, elementId);
        },
        platform::seconds(kRequestTimeout));
    stream->sendElement(iq);
}

// The UUID makes the id unique and the tag follows it after an underscore, as in "<uuid>_<tag>";
// with an empty tag the id is the UUID alone.
std::string XMPPRoom::newElementId(const std::string& tag) {
    std::string id = XMPPStream::generateUUIDString();
    return tag.empty() ? id : id + "_" + tag;
}

// ---- state -----------------------------------------------------------------------------------

XMPPRoomOccupantList XMPPRoom::owners() const {
    // The list is copied under the lock, so a caller can walk its copy while _addOccupants refills
    // the member. The other list getters work the same way.
    platform::MutexLock lock(mutex_);
    return owners_;
}
void XMPPRoom::setOwners(XMPPRoomOccupantList v) {
    platform::MutexLock lock(mutex_);
    owners_ = std::move(v);
}
XMPPRoomOccupantList XMPPRoom::admins() const {
    platform::MutexLock lock(mutex_);
    return admins_;
}
void XMPPRoom::setAdmins(XMPPRoomOccupantList v) {
    platform::MutexLock lock(mutex_);
    admins_ = std::move(v);
}
XMPPRoomOccupantList XMPPRoom::members() const {
    platform::MutexLock lock(mutex_);
    return members_;
}
void XMPPRoom::setMembers(XMPPRoomOccupantList v) {
    platform::MutexLock lock(mutex_);
    members_ = std::move(v);
}
XMPPRoomOccupantList XMPPRoom::bans() const {
    platform::MutexLock lock(mutex_);
    return bans_;
}
void XMPPRoom::setBans(XMPPRoomOccupantList v) {
    platform::MutexLock lock(mutex_);
    bans_ = std::move(v);
}
std::string XMPPRoom::roomSubject() const {
    platform::MutexLock lock(mutex_);
    return roomSubject_;
}
void XMPPRoom::setRoomSubject(const std::string& v) {
    platform::MutexLock lock(mutex_);
    roomSubject_ = v;
}
std::string XMPPRoom::roomDescription() const {
    platform::MutexLock lock(mutex_);
    return roomDescription_;
}
void XMPPRoom::setRoomDescription(const std::string& v) {
    platform::MutexLock lock(mutex_);
    roomDescription_ = v;
}
std::shared_ptr<KQGroupStyleSetting> XMPPRoom::roomSetting() const {
    platform::MutexLock lock(mutex_);
    return roomSetting_;
}
void XMPPRoom::setRoomSetting(const std::shared_ptr<KQGroupStyleSetting>& v) {
    platform::MutexLock lock(mutex_);
    roomSetting_ = v;
}
std::shared_ptr<XMPPRoomStorage> XMPPRoom::xmppRoomStorage() const {
    platform::MutexLock lock(mutex_);
    return storage_;
}
std::string XMPPRoom::roomName() const {
    platform::MutexLock lock(mutex_);
    return roomName_;
}
std::string XMPPRoom::roomPassword() const {
    platform::MutexLock lock(mutex_);
    return roomPassword_;
}
std::uint16_t XMPPRoom::state() const {
    platform::MutexLock lock(mutex_);
    return state_;
}
bool XMPPRoom::isJoined() const { return (state() & kStateJoined) != 0; }
bool XMPPRoom::isJoining() const { return (state() & kStateJoining) != 0; }
// Touches its own bit only; joining is not cleared here. The presence handler swaps the two bits
// in one step under one lock.
void XMPPRoom::setIsJoined(bool v) {
    platform::MutexLock lock(mutex_);
    state_ = v ? (state_ | kStateJoined) : (state_ & ~kStateJoined);
}
void XMPPRoom::setIsJoining(bool v) {
    platform::MutexLock lock(mutex_);
    state_ = v ? (state_ | kStateJoining) : (state_ & ~kStateJoining);
}
bool XMPPRoom::isLeavingRoom() const {
    platform::MutexLock lock(mutex_);
    return isLeavingRoom_;
}
// Not the same as the kStateLeaving bit: leaveRoom sets that bit and leaves this flag alone. The
// presence handler reads the flag to tell the user's own leave from a removal.
void XMPPRoom::setIsLeavingRoom(bool v) {
    platform::MutexLock lock(mutex_);
    isLeavingRoom_ = v;
}
std::int64_t XMPPRoom::roomOccupantsCount() const {
    platform::MutexLock lock(mutex_);
    return roomOccupantsCount_;
}
void XMPPRoom::setRoomOccupantsCount(std::int64_t v) {
    platform::MutexLock lock(mutex_);
    roomOccupantsCount_ = v;
}
std::int64_t XMPPRoom::roomOnlineOccupantsCount() const {
    platform::MutexLock lock(mutex_);
    return roomOnlineOccupantsCount_;
}
void XMPPRoom::setRoomOnlineOccupantsCount(std::int64_t v) {
    platform::MutexLock lock(mutex_);
    roomOnlineOccupantsCount_ = v;
}
// The group is held weakly, so the result is null once the group is gone.
std::shared_ptr<KQGroupInternal> XMPPRoom::groupInternal() const {
    platform::MutexLock lock(mutex_);
    return groupInternal_.lock();
}
void XMPPRoom::setGroupInternal(const std::weak_ptr<KQGroupInternal>& v) {
    platform::MutexLock lock(mutex_);
    groupInternal_ = v;
}
std::shared_ptr<XMPPIDTracker> XMPPRoom::responseTracker() const {
    platform::MutexLock lock(mutex_);
    return tracker_;
}

// The nickname of the last join, or the login account when none has been set; the account is then
// kept as the nickname.
std::string XMPPRoom::myNickname() {
    {
        platform::MutexLock lock(mutex_);
        if (!myNickname_.empty()) return myNickname_;
    }
    // Read without the lock, so that no call into the configuration runs under `mutex_`.
    const std::string account = KQConfigManager::shareManager()->loginAccount();
    platform::MutexLock lock(mutex_);
    // Tested again because a join may have set a nickname while the lock was free; that one wins.
    if (myNickname_.empty()) myNickname_ = account;
    return myNickname_;
}

// The user's own address in the room: the room's user and domain with the nickname as resource. It
// is built once and then kept, until a join or the room's own presence replaces it.
XMPPJID XMPPRoom::myRoomJID() {
    // Fetched before locking, since myNickname takes the same mutex.
    const std::string nickname = myNickname();
    platform::MutexLock lock(mutex_);
    if (myRoomJID_ && !myRoomJID_->user().empty()) return *myRoomJID_;
    auto jid = XMPPJID::jidWithUser(roomJID_.user(), roomJID_.domain(), nickname);
    // If the nickname cannot form a JID, the bare room JID stands in for it.
    myRoomJID_ = jid ? *jid : roomJID_;
    return *myRoomJID_;
}

// Decides whether a join may start and fixes the nickname for it. Nickname and JID change
// together, and only after both tests have passed, so a refused join leaves the earlier ones in
// place.
bool XMPPRoom::preJoinWithNickname(const std::string& nickname) {
    platform::MutexLock lock(mutex_);
    // Only an idle room or one being left may be joined: a state of just kStateLeaving passes,
    // while one with the joining, joined or created bit is refused.
    if ((state_ & ~kStateLeaving) != 0) return false;
    auto jid = XMPPJID::jidWithUser(roomJID_.user(), roomJID_.domain(), nickname);
    if (!jid) return false;  // a nickname the resource profile refuses
    myNickname_ = nickname;
    myRoomJID_ = *jid;
    return true;
}

// Clears every state bit, the created and leaving ones included, so that preJoinWithNickname lets
// the next join through. The storage is called after the lock is released, because it is handed
// the room and may ask it for its state.
void XMPPRoom::resetState(bool tellStorage) {
    std::shared_ptr<XMPPRoomStorage> storage;
    {
        platform::MutexLock lock(mutex_);
        state_ = 0;
        storage = storage_;
    }
    if (tellStorage && storage) storage->handleDidLeaveRoom(*this);
}

// ---- join, leave, destroy --------------------------------------------------------------------

void XMPPRoom::joinRoomUsingNickname(const std::string& nickname, const XMPPElementPtr& history) {
    _joinRoomUsingNickname(nickname, history, std::nullopt, false);
}
void XMPPRoom::joinRoomUsingNickname(const std::string& nickname, const XMPPElementPtr& history,
                                     const std::optional<std::string>& password) {
    _joinRoomUsingNickname(nickname, history, password, false);
}
void XMPPRoom::createRoomWithNickname(const std::string& nickname) {
    _joinRoomUsingNickname(nickname, nullptr, std::nullopt, true);
}

// Shared by join and create. The whole job runs on the module queue, so of two calls in a row the
// second finds the joining bit of the first and stops.
void XMPPRoom::_joinRoomUsingNickname(const std::string& nickname, const XMPPElementPtr& history,
                                      const std::optional<std::string>& password, bool isCreate) {
    auto self = std::static_pointer_cast<XMPPRoom>(shared_from_this());
    onModuleQueue([self, nickname, history, password, isCreate] {
        // Nothing is sent and no delegate is told when the join is refused here.
        if (!self->preJoinWithNickname(nickname)) return;
        auto x = XMPPElement::elementWithName("x", XMPPMUCNamespace);
        // Copied, so the caller's element does not become part of this stanza.
        if (history) x->addChild(history->copy());
        if (password) x->addChild(XMPPElement::elementWithNameStringValue("password", *password));
        // In XMPP an available presence has no type, hence the empty string. The address carries
        // the nickname that preJoinWithNickname has just set.
        auto presence = XMPPPresence::presenceWithType("", self->myRoomJID());
        presence->addChild(x);
        // Joining and creating differ in this marker alone; the rest of the presence is built the
        // same way.
        presence->addChild(XMPPElement::elementWithName(isCreate ? "create" : "join", XMPPMUCNamespace));
        {
            // Joining before the presence leaves: the answer may come at once.
            platform::MutexLock lock(self->mutex_);
            self->state_ |= kStateJoining;
            self->roomPassword_ = password.value_or("");
        }
        self->send(presence);
    });
}

// The join bits drop before the presence is sent, so isJoined is false while the room has yet to
// confirm. The delegates hear of the leave from the presence handler, once the room's unavailable
// presence arrives.
void XMPPRoom::leaveRoom() {
    auto self = std::static_pointer_cast<XMPPRoom>(shared_from_this());
    onModuleQueue([self] {
        auto presence = XMPPPresence::presenceWithType("unavailable", self->myRoomJID());
        {
            platform::MutexLock lock(self->mutex_);
            self->state_ =
                static_cast<std::uint16_t>((self->state_ & ~(kStateJoining | kStateJoined)) | kStateLeaving);
        }
        self->send(presence);
    });
}

void XMPPRoom::destroyRoom() {
    auto self = std::static_pointer_cast<XMPPRoom>(shared_from_this());
    onModuleQueue([self] {
        {
            // Set before the request leaves: the room's closing presence may arrive ahead of the
            // IQ answer, and this flag makes it count as destroyed by the user and not by someone
            // else.
            platform::MutexLock lock(self->mutex_);
            self->isDestroyingChatroom_ = true;
        }
        auto query = XMPPElement::elementWithName("query", XMPPMUCOwnerNamespace);
        query->addChild(XMPPElement::elementWithName("destroy"));
        self->sendTracked(XMPPIQ::iqWithType("set", self->roomJID_, self->newElementId(), query),
                          [](XMPPRoom& room, const XMPPIQPtr& iq, const std::string&) {
                              // An error and a missing answer both count as failure.
                              const bool ok = iq && iq->isResultIQ();
                              room.notify([ok, iq](XMPPRoomDelegate& d, XMPPRoom& r) {
                                  ok ? d.xmppRoomDidDestroy(r, iq) : d.xmppRoomDidNotDestroy(r, iq);
                              });
                          });
    });
}

// ---- configuration form ----------------------------------------------------------------------

void XMPPRoom::fetchConfigurationForm() { _fetchConfigurationFormWithElementId(newElementId()); }

// The caller picks the id because its tag decides what happens to the form once it arrives.
void XMPPRoom::_fetchConfigurationFormWithElementId(const std::string& elementId) {
    auto self = std::static_pointer_cast<XMPPRoom>(shared_from_this());
    onModuleQueue([self, elementId] {
        auto query = XMPPElement::elementWithName("query", XMPPMUCOwnerNamespace);
        self->sendTracked(XMPPIQ::iqWithType("get", self->roomJID_, elementId, query),
                          [](XMPPRoom& room, const XMPPIQPtr& iq, const std::string& id) {
                              room.handleConfigurationFormResponse(iq, id);
                          });
    });
}

void XMPPRoom::handleConfigurationFormResponse(const XMPPIQPtr& iq, const std::string& elementId) {
    if (!iq || !iq->isResultIQ()) return;
    // A tagged id marks the first half of a change of name or description: the new value was
    // stored before the fetch, is read back here and goes into the form. An untagged fetch hands
    // the form to the delegates.
    if (contains(elementId, kTagChangeDescription)) {
        continueChangeRoomDescription(roomDescription(), iq);
    } else if (contains(elementId, kTagChangeRoomName)) {
        continueChangeRoomName(roomName(), iq);
    } else {
        auto form = XMPPConfigurationFormOf(*iq);
        notify([form](XMPPRoomDelegate& d, XMPPRoom& r) { d.xmppRoomDidFetchConfigurationForm(r, form); });
    }
}

void XMPPRoom::configureRoomUsingOptions(const XMPPElementPtr& form) { _configureRoomUsingOptions(form, newElementId()); }

// With no form given an empty one is submitted, which in XEP-0045 accepts the room's default
// configuration.
void XMPPRoom::_configureRoomUsingOptions(const XMPPElementPtr& form, const std::string& elementId) {
    auto self = std::static_pointer_cast<XMPPRoom>(shared_from_this());
    // The caller's form stays untouched: a copy goes out.
    auto x = form ? form->copy() : XMPPElement::elementWithName("x", XMPPDataFormsNamespace);
    // The copy was made before the change of queue, so whatever the caller does to its form after
    // the call does not reach the stanza.
    onModuleQueue([self, x, elementId] {
        // A filled-in data form goes back with the type "submit", where the server sent it as
        // "form" (XEP-0004).
        x->addAttributeWithName("type", "submit");
        auto query = XMPPElement::elementWithName("query", XMPPMUCOwnerNamespace);
        query->addChild(x);
        self->sendTracked(XMPPIQ::iqWithType("set", self->roomJID_, elementId, query),
                          [](XMPPRoom& room, const XMPPIQPtr& iq, const std::string& id) {
                              room.handleConfigureRoomResponse(iq, id);
                          });
    });
}

// Second half of a change: the submission has an id of its own but the same tag as the fetch, so
// the answer finds the matching handler. A null answer is a failure in all three branches.
void XMPPRoom::handleConfigureRoomResponse(const XMPPIQPtr& iq, const std::string& elementId) {
    if (contains(elementId, kTagChangeDescription)) {
        handleChangeDescriptionResponse(iq);
    } else if (contains(elementId, kTagChangeRoomName)) {
        handleChangeRoomNameResponse(iq);
    } else {
        const bool ok = iq && iq->isResultIQ();
        notify([ok, iq](XMPPRoomDelegate& d, XMPPRoom& r) {
            ok ? d.xmppRoomDidConfigure(r, iq) : d.xmppRoomDidNotConfigure(r, iq);
        });
    }
}

// Renaming takes two round trips, fetching the form and submitting it with the new name. From "A"
// to "B": `prevRoomName_` becomes "A" and `roomName_` "B" at once, continueChangeRoomName writes
// "B" into the form, and the answer either confirms it, making the subject "B" too, or puts "A"
// back.
void XMPPRoom::changeRoomName(const std::string& name) {
    {
        platform::MutexLock lock(mutex_);
        prevRoomName_ = roomName_;
        roomName_ = name;
    }
    _fetchConfigurationFormWithElementId(newElementId(kTagChangeRoomName));
}

// The same two steps as changeRoomName, with the description field of the form; the old text is
// kept for a failed answer.
void XMPPRoom::changeDescription(const std::string& description) {
    {
        platform::MutexLock lock(mutex_);
        prevRoomDescription_ = roomDescription_;
        roomDescription_ = description;
    }
    _fetchConfigurationFormWithElementId(newElementId(kTagChangeDescription));
}

void XMPPRoom::continueChangeRoomName(const std::string& name, const XMPPIQPtr& iq) {
    auto form = iq ? XMPPConfigurationFormOf(*iq) : nullptr;
    if (!form) return;
    // The form still belongs to the received IQ, so the value is set on a copy. The server's other
    // fields go back with it unchanged.
    form = form->copy();
    if (!XMPPSetFormFieldValue(form, "muc#roomconfig_roomname", name)) return;
    // A new id for the second request, with the tag repeated: handleConfigureRoomResponse routes
    // by it.
    _configureRoomUsingOptions(form, newElementId(kTagChangeRoomName));
}

void XMPPRoom::continueChangeRoomDescription(const std::string& description, const XMPPIQPtr& iq) {
    auto form = iq ? XMPPConfigurationFormOf(*iq) : nullptr;
    if (!form) return;
    form = form->copy();
    if (!XMPPSetFormFieldValue(form, "muc#roomconfig_roomdesc", description)) return;
    _configureRoomUsingOptions(form, newElementId(kTagChangeDescription));
}

void XMPPRoom::handleChangeRoomNameResponse(const XMPPIQPtr& iq) {
    const bool ok = iq && iq->isResultIQ();
    std::string name;
    {
        platform::MutexLock lock(mutex_);
        // Taken before the old name is put back, so after a failure the delegates still learn
        // which name was asked for.
        name = roomName_;
        // After a failure the subject stays as it was.
        if (ok)
            roomSubject_ = roomName_;
        else
            roomName_ = prevRoomName_;
    }
    auto answer = withResult(iq, name);
    notify([ok, answer](XMPPRoomDelegate& d, XMPPRoom& r) {
        ok ? d.xmppRoomDidChangeRoomName(r, answer) : d.xmppRoomDidNotChangeRoomName(r, answer);
    });
}

void XMPPRoom::handleChangeDescriptionResponse(const XMPPIQPtr& iq) {
    const bool ok = iq && iq->isResultIQ();
    std::string description;
    {
        platform::MutexLock lock(mutex_);
        // Read ahead of the roll-back, as for the name; the subject plays no part here.
        description = roomDescription_;
        if (!ok) roomDescription_ = prevRoomDescription_;
    }
    auto answer = withResult(iq, description);
    notify([ok, answer](XMPPRoomDelegate& d, XMPPRoom& r) {
        ok ? d.xmppRoomDidChangeDescription(r, answer) : d.xmppRoomDidNotChangeDescription(r, answer);
    });
}

// ---- privileges ------------------------------------------------------------------------------

XMPPElementPtr XMPPRoom::itemWithAffiliation(const std::optional<std::string>& affiliation,
                                             const std::optional<XMPPJID>& jid) {
    // With an affiliation alone the item asks for the list of those who hold it; with a JID as
    // well it gives that affiliation to the JID.
    auto item = XMPPElement::elementWithName("item");
    if (affiliation) item->addAttributeWithName("affiliation", *affiliation);
    if (jid) item->addAttributeWithName("jid", jid->full());
    return item;
}

XMPPElementPtr XMPPRoom::itemWithRole(const std::string& role, const XMPPJID& jid) {
    auto item = XMPPElement::elementWithName("item");
    item->addAttributeWithName("role", role);
    item->addAttributeWithName("jid", jid.full());
    return item;
}

// Names the occupant by nickname, the way XEP-0045 addresses someone in a role change.
XMPPElementPtr XMPPRoom::itemWithRole(const std::string& role, const std::string& username) {
    auto item = XMPPElement::elementWithName("item");
    item->addAttributeWithName("role", role);
    item->addAttributeWithName("nick", username);
    return item;
}

// Returns as soon as the request is handed over, with the id under which the answer will come; the
// result itself reaches the delegates.
std::string XMPPRoom::_editRoomPrivileges(const std::vector<XMPPElementPtr>& items, const std::string& elementId) {
    auto self = std::static_pointer_cast<XMPPRoom>(shared_from_this());
    onModuleQueue([self, items, elementId] {
        self->sendTracked(adminIQ(self->roomJID_, "set", elementId, items),
                          [](XMPPRoom& room, const XMPPIQPtr& iq, const std::string& id) {
                              room.handleEditRoomPrivilegesResponse(iq, id);
                          });
    });
    return elementId;
}

// Picks the delegate event from the tag in the id and from success or failure, where a null answer
// is a failure. An id without one of these tags gives xmppRoomDidEditPrivileges with the IQ as it
// came, so that delegate has to look at the IQ itself.
void XMPPRoom::handleEditRoomPrivilegesResponse(const XMPPIQPtr& iq, const std::string& elementId) {
    const bool ok = iq && iq->isResultIQ();
    using Event = void (XMPPRoomDelegate::*)(XMPPRoom&, const XMPPIQPtr&);
    struct Route {
        const char* tag;
        Event success, failure;
    };
    static const Route routes[] = {
        {kTagKick, &XMPPRoomDelegate::xmppRoomDidKickOccupants, &XMPPRoomDelegate::xmppRoomDidNotKickOccupants},
        {kTagChangeAffiliation, &XMPPRoomDelegate::xmppRoomDidChangeAffiliations,
         &XMPPRoomDelegate::xmppRoomDidNotChangeAffiliations},
        {kTagBlock, &XMPPRoomDelegate::xmppRoomDidBlockOccupants, &XMPPRoomDelegate::xmppRoomDidNotBlockOccupants},
        {kTagUnblock, &XMPPRoomDelegate::xmppRoomDidUnblockOccupants,
         &XMPPRoomDelegate::xmppRoomDidNotUnblockOccupants},
    };
    Event event = &XMPPRoomDelegate::xmppRoomDidEditPrivileges;
    // Tried in the order of the table; the first tag found in the id decides.
    for (const Route& route : routes) {
        if (contains(elementId, route.tag)) {
            event = ok ? route.success : route.failure;
            break;
        }
    }
    notify([event, iq](XMPPRoomDelegate& d, XMPPRoom& r) { (d.*event)(r, iq); });
}

namespace {
// One item per JID. No JIDs give no items, and the request then goes out with an empty query.
std::vector<XMPPElementPtr> affiliationItems(const std::string& affiliation, const std::vector<XMPPJID>& jids) {
    std::vector<XMPPElementPtr> items;
    for (const auto& jid : jids) items.push_back(XMPPRoom::itemWithAffiliation(affiliation, jid));
    return items;
}
}  // namespace

void XMPPRoom::changeAffiliation(const std::string& affiliation, const std::vector<XMPPJID>& occupants) {
    // The five affiliations of XEP-0045. The comparison is exact, so "Owner" is refused, and a
    // refused value sends nothing.
    static const char* const kAffiliations[] = {"owner", "admin", "member", "none", "outcast"};
    if (std::none_of(std::begin(kAffiliations), std::end(kAffiliations), [&](const char* a) { return affiliation == a; }))
        return;
    _editRoomPrivileges(affiliationItems(affiliation, occupants), newElementId(kTagChangeAffiliation));
}

// Blocking is the "outcast" affiliation, a ban in MUC terms: it also keeps the user from coming
// back.
void XMPPRoom::blockOccupants(const std::vector<XMPPJID>& occupants) {
    _editRoomPrivileges(affiliationItems("outcast", occupants), newElementId(kTagBlock));
}

// Lifts the ban by setting "none"; this does not make the user a member again.
void XMPPRoom::unblockOccupants(const std::vector<XMPPJID>& occupants) {
    _editRoomPrivileges(affiliationItems("none", occupants), newElementId(kTagUnblock));
}

// Two items per occupant: the affiliation "none" ends the membership, the role "none" puts the
// occupant out of the room now. Two occupants thus make four items in one request, with one
// answer.
void XMPPRoom::kickOccupants(const std::vector<XMPPJID>& occupants) {
    std::vector<XMPPElementPtr> items;
    for (const auto& jid : occupants) {
        items.push_back(itemWithAffiliation("none", jid));
        items.push_back(itemWithRole("none", jid));
    }
    _editRoomPrivileges(items, newElementId(kTagKick));
}

void XMPPRoom::kickOccupantsWithUsername(const std::vector<std::pair<std::string, XMPPJID>>& occupants) {
    auto setting = roomSetting();
    // Meant for public open groups; for another style, or before the setting is known, nothing is
    // sent.
    if (!setting || setting->groupStyle() != KQGroupStylePublicOpen) return;
    std::vector<XMPPElementPtr> affiliations, roles;
    for (const auto& [username, jid] : occupants) {
        affiliations.push_back(itemWithAffiliation("none", jid));
        roles.push_back(itemWithRole("none", username));
    }
    // Affiliations go by JID and roles by nickname, in two requests. Only the second carries the
    // kick tag, so its answer alone gives the kick events; the first ends in
    // xmppRoomDidEditPrivileges.
    _editRoomPrivileges(affiliations, newElementId());
    _editRoomPrivileges(roles, newElementId(kTagKick));
}

// ---- occupant lists --------------------------------------------------------------------------

void XMPPRoom::fetchOwnerListOnly() { _fetchOccupantsByAffiliationType("owner", "_end"); }
void XMPPRoom::fetchBanListOnly() { _fetchOccupantsByAffiliationType("outcast", "_end"); }

void XMPPRoom::_fetchOccupantsByAffiliationType(const std::string& affiliation, const std::string& extString) {
    // The affiliation is written into the id, for owners "<uuid>_<tag>_owner_end", so the answer
    // handler can tell which list was asked for.
    const std::string elementId = newElementId(std::string(kTagFetchList) + "_" + affiliation + extString);
    auto self = std::static_pointer_cast<XMPPRoom>(shared_from_this());
    onModuleQueue([self, affiliation, elementId] {
        self->sendTracked(adminIQ(self->roomJID_, "get", elementId, {itemWithAffiliation(affiliation, std::nullopt)}),
                          [](XMPPRoom& room, const XMPPIQPtr& iq, const std::string& id) {
                              room.handleFetchOccupantsByAffiliationResponse(iq, id);
                          });
    });
}

void XMPPRoom::handleFetchOccupantsByAffiliationResponse(const XMPPIQPtr& iq, const std::string& elementId) {
    // Taken from the id and not from the answer, which may be null or list nobody.
    const std::string affiliation = XMPPAffiliationFromListId(elementId);
    if (!iq || !iq->isResultIQ()) {
        notify([iq, affiliation](XMPPRoomDelegate& d, XMPPRoom& r) {
            d.xmppRoomDidNotFetchOccupants(r, iq, affiliation);
        });
        return;
    }
    const auto occupants = XMPPOccupantsFromListAnswer(*iq);
    // Stored before the delegates are told, so one that reads the list in its callback gets the
    // new content.
    _addOccupants(occupants, affiliation);
    std::vector<XMPPJID> jids;
    // Entries without a JID are left out of what the delegates receive, though the stored list may
    // hold them.
    for (const auto& occupant : occupants)
        if (occupant->jid) jids.push_back(*occupant->jid);
    notify([jids, affiliation](XMPPRoomDelegate& d, XMPPRoom& r) { d.xmppRoomDidFetchOccupants(r, jids, affiliation); });
}

// Replaces the list that matches the affiliation; for one of no list nothing changes.
void XMPPRoom::_addOccupants(const XMPPRoomOccupantList& occupants, const std::string& affiliation) {
    platform::MutexLock lock(mutex_);
    XMPPRoomOccupantList* list = affiliation == "owner"     ? &owners_
                                 : affiliation == "admin"   ? &admins_
                                 : affiliation == "member"  ? &members_
                                 : affiliation == "outcast" ? &bans_
                                                            : nullptr;
    if (!list) return;
    // The answer is the whole list, not an addition: an empty answer empties it.
    list->clear();
    for (const auto& occupant : occupants) {
        // Entries whose own affiliation is none of these four, such as "none", are not kept.
        const auto& a = occupant->affiliation;
        if (a == "owner" || a == "admin" || a == "member" || a == "outcast") list->push_back(occupant);
    }
}

// ---- applications and invitations ------------------------------------------------------------

void XMPPRoom::sendApplyJoinFrom(const XMPPJID& from, const XMPPJID& to, const std::string& roomName,
                                 const std::string& message) {
    // Sends a request to join the group to the person or account in `to`, not to the room; the
    // room is named inside, in "apply". It is not tracked, so no delegate hears of an answer.
    auto self = std::static_pointer_cast<XMPPRoom>(shared_from_this());
    onModuleQueue([self, from, to, roomName, message] {
        auto stanza = XMPPElement::elementWithName("message");
        stanza->addAttributeWithName("to", to.full());
        stanza->addAttributeWithName("from", from.full());
        stanza->addAttributeWithName("id", XMPPStream::generateUUIDString());
        auto x = XMPPElement::elementWithName("x", XMPPMUCUserNamespace);
        // XEP-0045 defines no "apply" for this namespace: both server and receiver have to know
        // this extension.
        auto apply = XMPPElement::elementWithName("apply");
        apply->addAttributeWithName("to", self->roomJID_.bare());
        apply->addAttributeWithName("from", from.bare());
        // Carries the name of the room, despite the attribute's name.
        apply->addAttributeWithName("toNick", roomName);
        if (!message.empty()) apply->addChild(XMPPElement::elementWithNameStringValue("reason", message));
        x->addChild(apply);
        stanza->addChild(x);
        self->send(stanza);
    });
}

void XMPPRoom::inviteUser(const XMPPJID& user, const std::string& message) {
    // A mediated invitation of XEP-0045: the message goes to the room, which passes it on to the
    // user named in "invite". An empty text adds no reason.
    auto self = std::static_pointer_cast<XMPPRoom>(shared_from_this());
    onModuleQueue([self, user, message] {
        auto stanza = XMPPElement::elementWithName("message");
        stanza->addAttributeWithName("to", self->roomJID_.bare());
        auto x = XMPPElement::elementWithName("x", XMPPMUCUserNamespace);
        auto invite = XMPPElement::elementWithName("invite");
        invite->addAttributeWithName("to", user.full());
        if (!message.empty()) invite->addChild(XMPPElement::elementWithNameStringValue("reason", message));
        x->addChild(invite);
        stanza->addChild(x);
        self->send(stanza);
    });
}

// ---- stream events ---------------------------------------------------------------------------

bool XMPPRoom::xmppStreamDidReceiveIQ(XMPPStream&, const XMPPIQPtr& iq) {
    // Only results and errors can answer a request; a get or set is left to other handlers by
    // returning false.
    if (!iq->isResultIQ() && !iq->isErrorIQ()) return false;
    auto tracker = responseTracker();
    // True only when the id belongs to a request of this room, so the answers of other modules
    // pass on.
    return tracker && tracker->invokeForElement(iq);
}

// A new session starts outside the room. Old bits would make preJoinWithNickname refuse the join
// that follows.
void XMPPRoom::xmppStreamDidAuthenticate(XMPPStream&) { resetState(false); }

// The storage is told of the leave, but the delegates get no leave event from here. Nickname and
// password stay as they are.
void XMPPRoom::xmppStreamDidDisconnectWithError(XMPPStream&, const XMPPErrorPtr&) { resetState(true); }

// The room's side of every join and leave. The order of the tests matters: errors first, then the
// leave marker, then other occupants, and only what is left may change the user's own state.
void XMPPRoom::xmppStreamDidReceivePresence(XMPPStream&, const XMPPPresencePtr& presence) {
    const auto from = presence->from();
    if (!from || from->bareJID() != roomJID_) return;
    // The storage sees each presence of this room, errors included, before any state changes.
    if (auto storage = xmppRoomStorage()) storage->handlePresence(presence, *this);

    const XMPPRoomPresenceInfo info = XMPPReadRoomPresence(*presence);
    if (info.isError) {
        // An error without the join marker does not answer a join, so the state stays.
        if (!info.hasJoinMarker) return;
        // Clears the joining bit, without which a new attempt would be refused.
        resetState(false);
        auto error = presence->elementForName("error");
        notify([error](XMPPRoomDelegate& d, XMPPRoom& r) { d.xmppRoomDidFailToJoinWithElement(r, error); });
        return;
    }
    // Reported as a change of role, with the state cleared and no word to the storage from
    // resetState.
    if (info.isLeaveRoom) {
        resetState(false);
        notify([presence](XMPPRoomDelegate& d, XMPPRoom& r) { d.xmppRoomDidChangeRole(r, presence); });
        return;
    }

    const bool leaving = isLeavingRoom();
    // MUC status codes: 210 says the service assigned or changed the nickname, 303 that it is
    // being changed.
    const bool nickChange = info.has(210) || info.has(303);
    // Code 307 is a kick and 321 a removal through a change of affiliation. While the user is
    // leaving on purpose neither counts as a removal.
    const bool removed = !leaving && (info.has(307) || info.has(321));
    // Code 110 marks the user's own presence and 201 a room just created by it; the comparison of
    // nicknames covers a presence that carries no such code.
    const bool aboutMe = nickChange || info.has(201) || info.has(110) || from->resource() == myNickname();

    // Does not return: when creating a room, one presence with 201 gives first the created event
    // and then, below, the joined one.
    if (info.has(201)) {
        {
            platform::MutexLock lock(mutex_);
            state_ |= kStateCreated;
        }
        notify([](XMPPRoomDelegate& d, XMPPRoom& r) { d.xmppRoomDidCreate(r); });
    }

    // Other occupants leave this room's state alone. A presence that is neither available nor
    // unavailable gives no event.
    if (!aboutMe) {
        const XMPPJID occupant = *from;
        if (info.isAvailable)
            notify([occupant, presence](XMPPRoomDelegate& d, XMPPRoom& r) {
                d.xmppRoomOccupantDidJoin(r, occupant, presence);
            });
        else if (info.isUnavailable)
            notify([occupant, presence](XMPPRoomDelegate& d, XMPPRoom& r) {
                d.xmppRoomOccupantDidLeave(r, occupant, presence);
            });
        return;
    }

    if (info.isAvailable) {
        bool joined = false;
        std::shared_ptr<XMPPRoomStorage> storage;
        {
            platform::MutexLock lock(mutex_);
            // The address and nickname the room reports replace the requested ones, since the
            // service may have changed the nickname.
            myRoomJID_ = *from;
            myNickname_ = from->resource();
            // Only the first own presence after a join request completes the join; later ones
            // refresh the nickname and address and end at the test below.
            if (state_ & kStateJoining) {
                state_ = static_cast<std::uint16_t>((state_ & ~kStateJoining) | kStateJoined);
                joined = true;
                storage = storage_;
            }
        }
        if (!joined) return;
        // The storage learns of the join before the delegates do, and both are called without the
        // lock.
        if (storage && storage->respondsToHandleDidJoinRoom()) storage->handleDidJoinRoom(*this, from->resource());
        notify([](XMPPRoomDelegate& d, XMPPRoom& r) { d.xmppRoomDidSucceedToJoinWithElement(r, nullptr); });
        return;
    }

    // On a change of nickname the old name goes unavailable though the user stays; the presence
    // under the new name follows and is taken up above.
    if (!info.isUnavailable || nickChange) return;
    // Cleared ahead of the event, so a delegate that asks isJoined gets false.
    resetState(true);
    std::optional<XMPPRoomLeaveReason> reason;
    {
        platform::MutexLock lock(mutex_);
        // One reason per leave. A 307 with the leaving flag down means removed; the same code with
        // the flag up makes `removed` false and ends as left. A destroyed room takes the middle
        // branch whatever the codes say.
        if (removed && !info.isDestroy) {
            reason = XMPPRoomLeaveReasonRemoved;
        } else if (info.isDestroy) {
            reason = isDestroyingChatroom_ ? XMPPRoomLeaveReasonDestroyedByMe : XMPPRoomLeaveReasonDestroyedByOther;
            // Used up here, so a later destruction by someone else is not taken for the user's
            // own.
            isDestroyingChatroom_ = false;
        } else if (isLeavingRoom_) {
            isLeavingRoom_ = false;
            reason = XMPPRoomLeaveReasonLeft;
        }
    }
    // An own unavailable presence that fits none of the cases clears the state but gives no leave
    // event.
    if (!reason) return;
    const XMPPRoomLeaveReason why = *reason;
    notify([why](XMPPRoomDelegate& d, XMPPRoom& r) { d.xmppRoomDidLeave(r, why); });
}
