#pragma once
// One multi-user-chat room of the service as this client sees it (XEP-0045 with the service's
// extensions): join, create, leave and destroy, the configuration form (rename and description
// change through it), affiliation changes, kicks, the owner and ban lists, applications and
// invitations. Every outcome is an XMPPRoomDelegate event, delivered on each delegate's queue.
//
// Threads: requests build their stanza and send it on the module queue (at once when already
// on it); stream events and the tracker's time-outs arrive there too. The room's state is
// guarded by one mutex, so the accessors may be called from any thread and the module queue
// may be serial or concurrent.
//
// Peer input: only presences whose sender is this room (bare) are read, and an IQ answer is
// taken only from the room it asked (the tracker checks the sender), so another party cannot
// end a join, report a destroy or answer a request of this room.
//
// References: the room holds its group's internal and its delegates weakly; tracked handlers
// hold the room weakly. Dropping the group's internal frees the room.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ChatService/KQChatManager/types/KQGroupStyleSetting.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoomOccupantTessavo.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoomStorage.h"
#include "platform/Mutex.h"
#include "xmpp/XMPPIDTracker.h"
#include "xmpp/XMPPJID.h"
#include "xmpp/XMPPModule.h"

class XMPPRoom;
class KQGroupInternal;

// Why this client left a room.
enum XMPPRoomLeaveReason : int {
    XMPPRoomLeaveReasonRemoved = 1,           // kicked (307) or removed by an affiliation change (321)
    XMPPRoomLeaveReasonLeft = 2,              // left on this client's request
    XMPPRoomLeaveReasonDestroyedByMe = 3,     // destroyed by this client
    XMPPRoomLeaveReasonDestroyedByOther = 4,  // destroyed by someone else
};

// Every event is optional; the room sends the ones its requests name.
class XMPPRoomDelegate : public platform::DelegateBase {
public:
    virtual void xmppRoomDidCreate(XMPPRoom& /*room*/) {}
    virtual void xmppRoomDidFetchConfigurationForm(XMPPRoom& /*room*/, const XMPPElementPtr& /*form*/) {}
    virtual void xmppRoomWillSendConfiguration(XMPPRoom& /*room*/, const XMPPIQPtr& /*form*/) {}
    virtual void xmppRoomDidConfigure(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidNotConfigure(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidFailToJoinWithElement(XMPPRoom& /*room*/, const XMPPElementPtr& /*error*/) {}
    virtual void xmppRoomDidSucceedToJoinWithElement(XMPPRoom& /*room*/, const XMPPElementPtr& /*element*/) {}
    virtual void xmppRoomDidLeave(XMPPRoom& /*room*/, XMPPRoomLeaveReason /*reason*/) {}
    virtual void xmppRoomDidChangeSubject(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidNotChangeSubject(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidChangeDescription(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidNotChangeDescription(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidChangeRoomName(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidNotChangeRoomName(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidChangePassword(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidNotChangePassword(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidKickOccupant(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidNotKickOccupant(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidKickOccupants(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidNotKickOccupants(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidBlockOccupant(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidNotBlockOccupant(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidBlockOccupants(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidNotBlockOccupants(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidUnblockOccupant(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidNotUnblockOccupant(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidUnblockOccupants(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidNotUnblockOccupants(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidChangeAffiliation(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidNotChangeAffiliation(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidChangeAffiliations(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidNotChangeAffiliations(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidChangeRole(XMPPRoom& /*room*/, const XMPPPresencePtr& /*presence*/) {}
    virtual void xmppRoomDidFetchOccupants(XMPPRoom& /*room*/, const std::vector<XMPPJID>& /*occupants*/, const std::string& /*type*/) {}
    virtual void xmppRoomDidNotFetchOccupants(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/, const std::string& /*type*/) {}
    virtual void xmppRoomDidSearchRoomInfo(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidNotSearchRoomInfo(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidUpdateRoomInfo(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/, bool /*includesOccupants*/) {}
    virtual void xmppRoomDidNotUpdateRoomInfo(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidDestroy(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidNotDestroy(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomOccupantDidJoin(XMPPRoom& /*room*/, const XMPPJID& /*occupantJID*/, const XMPPPresencePtr& /*presence*/) {}
    virtual void xmppRoomOccupantDidLeave(XMPPRoom& /*room*/, const XMPPJID& /*occupantJID*/, const XMPPPresencePtr& /*presence*/) {}
    virtual void xmppRoomOccupantDidUpdate(XMPPRoom& /*room*/, const XMPPJID& /*occupantJID*/, const XMPPPresencePtr& /*presence*/) {}
    virtual void xmppRoomDidReceiveMessage(XMPPRoom& /*room*/, const XMPPMessagePtr& /*message*/, const XMPPJID& /*occupantJID*/) {}
    virtual void xmppRoomDidEditPrivileges(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRoomDidNotEditPrivileges(XMPPRoom& /*room*/, const XMPPIQPtr& /*iq*/) {}
};

class XMPPRoom : public XMPPModule {
public:
    // Seconds a request waits for its answer.
    static constexpr double kRequestTimeout = 60;

    // Flags of `state`; 0 is idle.
    static constexpr std::uint16_t kStateCreated = 0x02;
    static constexpr std::uint16_t kStateJoining = 0x08;
    static constexpr std::uint16_t kStateJoined = 0x10;
    static constexpr std::uint16_t kStateLeaving = 0x20;

    // Tags of request ids (UUID, "_", tag).
    static constexpr const char* kTagChangeRoomName = "tessavo_change_roomname";
    static constexpr const char* kTagChangeDescription = "tessavo_change_description";
    static constexpr const char* kTagChangeAffiliation = "tessavo_occupants_change_affiliation";
    static constexpr const char* kTagKick = "tessavo_occupants_kick";
    static constexpr const char* kTagBlock = "tessavo_occupants_block";
    static constexpr const char* kTagUnblock = "tessavo_occupants_unblock";
    static constexpr const char* kTagFetchList = "fetch_list_by_affiliation";

    // A room of the bare form of `roomJID`. A storage that refuses to configure is logged and
    // not kept. A null queue gives the room a serial queue of its own.
    static std::shared_ptr<XMPPRoom> initWithRoomStorage(const std::shared_ptr<XMPPRoomStorage>& storage,
                                                         const XMPPJID& roomJID,
                                                         std::shared_ptr<platform::DispatchQueue> queue);
    // A room without storage.
    XMPPRoom(XMPPJID roomJID, std::shared_ptr<platform::DispatchQueue> queue);
    std::string moduleName() const override { return "XMPPRoom"; }

    // The stream requests go out on: the session manager's current stream when it has one
    // (the room moves itself onto it), else the stream the room was activated on.
    std::shared_ptr<XMPPStream> currentStream();

    // ---- state ---------------------------------------------------------------------------
    std::shared_ptr<XMPPRoomStorage> xmppRoomStorage() const;
    const XMPPJID& roomJID() const { return roomJID_; }
    // The room with myNickname as resource, made (and kept) when not set yet.
    XMPPJID myRoomJID();
    // Empty: becomes the signed-in user name first.
    std::string myNickname();
    std::string roomSubject() const;
    void setRoomSubject(const std::string& v);
    std::string roomDescription() const;
    void setRoomDescription(const std::string& v);
    std::string roomName() const;
    std::string roomPassword() const;
    std::uint16_t state() const;
    bool isJoined() const;
    void setIsJoined(bool v);
    bool isJoining() const;
    void setIsJoining(bool v);
    bool isNeedJoin() const { return !isJoined() && !isJoining(); }
    bool isLeavingRoom() const;
    void setIsLeavingRoom(bool v);
    std::shared_ptr<KQGroupStyleSetting> roomSetting() const;
    void setRoomSetting(const std::shared_ptr<KQGroupStyleSetting>& v);
    std::int64_t roomOccupantsCount() const;
    void setRoomOccupantsCount(std::int64_t v);
    std::int64_t roomOnlineOccupantsCount() const;
    void setRoomOnlineOccupantsCount(std::int64_t v);
    XMPPRoomOccupantList owners() const;
    void setOwners(XMPPRoomOccupantList v);
    XMPPRoomOccupantList admins() const;
    void setAdmins(XMPPRoomOccupantList v);
    XMPPRoomOccupantList members() const;
    void setMembers(XMPPRoomOccupantList v);
    XMPPRoomOccupantList bans() const;
    void setBans(XMPPRoomOccupantList v);
    std::shared_ptr<KQGroupInternal> groupInternal() const;
    void setGroupInternal(const std::weak_ptr<KQGroupInternal>& v);
    // The requests in flight (nullptr while not activated).
    std::shared_ptr<XMPPIDTracker> responseTracker() const;

    // NO while any flag but leaving is set; otherwise keeps the nickname and the room JID with it.
    bool preJoinWithNickname(const std::string& nickname);

    // ---- requests --------------------------------------------------------------------------
    void joinRoomUsingNickname(const std::string& nickname, const XMPPElementPtr& history);
    void joinRoomUsingNickname(const std::string& nickname, const XMPPElementPtr& history,
                               const std::optional<std::string>& password);
    void createRoomWithNickname(const std::string& nickname);
    void _joinRoomUsingNickname(const std::string& nickname, const XMPPElementPtr& history,
                                const std::optional<std::string>& password, bool isCreate);
    void leaveRoom();
    void destroyRoom();
    void fetchConfigurationForm();
    void _fetchConfigurationFormWithElementId(const std::string& elementId);
    // nullptr: an empty submitted form.
    void configureRoomUsingOptions(const XMPPElementPtr& form);
    void _configureRoomUsingOptions(const XMPPElementPtr& form, const std::string& elementId);
    void changeRoomName(const std::string& name);
    void changeDescription(const std::string& description);
    void continueChangeRoomName(const std::string& name, const XMPPIQPtr& iq);
    void continueChangeRoomDescription(const std::string& description, const XMPPIQPtr& iq);
    // Sends an admin IQ with the items under that id; returns the id.
    std::string _editRoomPrivileges(const std::vector<XMPPElementPtr>& items, const std::string& elementId);
    // Only "owner", "admin", "member", "none" and "outcast"; anything else sends nothing.
    void changeAffiliation(const std::string& affiliation, const std::vector<XMPPJID>& occupants);
    void blockOccupants(const std::vector<XMPPJID>& occupants);
    void unblockOccupants(const std::vector<XMPPJID>& occupants);
    void kickOccupants(const std::vector<XMPPJID>& occupants);
    // (user name, JID) pairs; only for a room of style 3.
    void kickOccupantsWithUsername(const std::vector<std::pair<std::string, XMPPJID>>& occupants);
    void fetchOwnerListOnly();
    void fetchBanListOnly();
    void _fetchOccupantsByAffiliationType(const std::string& affiliation, const std::string& extString);
    void sendApplyJoinFrom(const XMPPJID& from, const XMPPJID& to, const std::string& roomName,
                           const std::string& message);
    void inviteUser(const XMPPJID& user, const std::string& message);

    static XMPPElementPtr itemWithAffiliation(const std::optional<std::string>& affiliation,
                                              const std::optional<XMPPJID>& jid);
    static XMPPElementPtr itemWithRole(const std::string& role, const XMPPJID& jid);
    static XMPPElementPtr itemWithRole(const std::string& role, const std::string& username);

    // ---- stream events ----------------------------------------------------------------------
    // The room's messages come through the session manager: kept off this queue.
    bool ignores(std::string_view event) const override { return event == "xmppStreamDidReceiveMessage"; }
    bool xmppStreamDidReceiveIQ(XMPPStream& sender, const XMPPIQPtr& iq) override;
    void xmppStreamDidReceivePresence(XMPPStream& sender, const XMPPPresencePtr& presence) override;
    void xmppStreamDidAuthenticate(XMPPStream& sender) override;
    void xmppStreamDidDisconnectWithError(XMPPStream& sender, const XMPPErrorPtr& error) override;

protected:
    void didActivate() override;
    void willDeactivate() override;

private:
    using Handler = std::function<void(XMPPRoom&, const XMPPIQPtr&, const std::string& elementId)>;

    // Runs on the module queue (at once when already there).
    void onModuleQueue(std::function<void()> block);
    // Tracks the IQ (answer from the room, 60 s) and sends it.
    void sendTracked(const XMPPIQPtr& iq, Handler handler);
    void send(const XMPPElementPtr& element);
    std::string newElementId(const std::string& tag = "");
    template <class Fn>
    void notify(Fn call);

    void handleConfigurationFormResponse(const XMPPIQPtr& iq, const std::string& elementId);
    void handleConfigureRoomResponse(const XMPPIQPtr& iq, const std::string& elementId);
    void handleChangeRoomNameResponse(const XMPPIQPtr& iq);
    void handleChangeDescriptionResponse(const XMPPIQPtr& iq);
    void handleEditRoomPrivilegesResponse(const XMPPIQPtr& iq, const std::string& elementId);
    void handleFetchOccupantsByAffiliationResponse(const XMPPIQPtr& iq, const std::string& elementId);
    void _addOccupants(const XMPPRoomOccupantList& occupants, const std::string& affiliation);
    void resetState(bool tellStorage);

    const XMPPJID roomJID_;
    mutable platform::Mutex mutex_;
    std::shared_ptr<XMPPRoomStorage> storage_ GUARDED_BY(mutex_);
    std::shared_ptr<XMPPIDTracker> tracker_ GUARDED_BY(mutex_);
    bool rebinding_ GUARDED_BY(mutex_) = false;
    std::optional<XMPPJID> myRoomJID_ GUARDED_BY(mutex_);
    std::string myNickname_ GUARDED_BY(mutex_);
    std::string roomSubject_ GUARDED_BY(mutex_);
    std::string roomDescription_ GUARDED_BY(mutex_);
    std::string prevRoomDescription_ GUARDED_BY(mutex_);
    std::string roomName_ GUARDED_BY(mutex_);
    std::string prevRoomName_ GUARDED_BY(mutex_);
    std::string roomPassword_ GUARDED_BY(mutex_);
    std::uint16_t state_ GUARDED_BY(mutex_) = 0;
    bool isDestroyingChatroom_ GUARDED_BY(mutex_) = false;
    bool isLeavingRoom_ GUARDED_BY(mutex_) = false;
    std::shared_ptr<KQGroupStyleSetting> roomSetting_ GUARDED_BY(mutex_);
    std::int64_t roomOccupantsCount_ GUARDED_BY(mutex_) = 0;
    std::int64_t roomOnlineOccupantsCount_ GUARDED_BY(mutex_) = 0;
    XMPPRoomOccupantList owners_ GUARDED_BY(mutex_), admins_ GUARDED_BY(mutex_), members_ GUARDED_BY(mutex_),
        bans_ GUARDED_BY(mutex_);
    std::weak_ptr<KQGroupInternal> groupInternal_ GUARDED_BY(mutex_);
};
