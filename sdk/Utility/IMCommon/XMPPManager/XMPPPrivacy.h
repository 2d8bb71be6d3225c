#pragma once
// The privacy-list module (XEP-0016) behind the blocked list: retrieves the list names and
// lists, keeps a copy of each list received, writes lists, sets or declines the default and
// active list, and answers the server's change notices by retrieving the named list again.
// After every authentication it retrieves the list names and then every list.
//
// It works on its module queue (the session's xmpp_queue); the operations may be called from
// any thread, and the kept copies are read under a lock. Events go to XMPPPrivacyDelegate
// listeners, each on its queue.
//
// Every request (retrieval or write) takes a number, rising across the whole process, so a
// caller can tell the answer to its own request, or to one sent after it, from an answer to an
// earlier one: a list retrieved after a write reflects the write.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Utility/IMCommon/XMPPManager/XMPPPrivacyQuery.h"
#include "platform/Mutex.h"
#include "xmpp/XMPPIDTracker.h"
#include "xmpp/XMPPModule.h"

class XMPPPrivacy;

class XMPPPrivacyDelegate : public platform::DelegateBase {
public:
    virtual void xmppPrivacyDidReceiveListNames(XMPPPrivacy& /*sender*/, const std::vector<std::string>& /*names*/) {}
    // The error answer, or nullptr with the module's failure code.
    virtual void xmppPrivacyDidNotReceiveListNames(XMPPPrivacy& /*sender*/, const XMPPIQPtr& /*errorIQ*/,
                                                   std::int64_t /*failureCode*/) {}
    // `request`: the number of the retrieval answered.
    virtual void xmppPrivacyDidReceiveListWithName(XMPPPrivacy& /*sender*/, const std::string& /*name*/,
                                                   const std::vector<XMPPElementPtr>& /*items*/,
                                                   std::uint64_t /*request*/) {}
    virtual void xmppPrivacyDidNotReceiveListWithName(XMPPPrivacy& /*sender*/, const std::string& /*name*/,
                                                      const XMPPIQPtr& /*errorIQ*/, std::int64_t /*failureCode*/,
                                                      std::uint64_t /*request*/) {}
    // The server changed the list (the module retrieves it again).
    virtual void xmppPrivacyDidReceivePushWithListName(XMPPPrivacy& /*sender*/, const std::string& /*name*/) {}
};

class XMPPPrivacy : public XMPPModule {
public:
    // Seconds a retrieval waits for its answer.
    static constexpr double kRetrievalTimeout = 30;
    // Failure codes of a retrieval that got no answer.
    static constexpr std::int64_t kFailureTimeout = 0;
    static constexpr std::int64_t kFailureDisconnected = 1;

    explicit XMPPPrivacy(std::shared_ptr<platform::DispatchQueue> queue);
    std::string moduleName() const override { return "XMPPPrivacy"; }

    // Whether authentication starts the retrieval of the names and then of every list (on).
    bool autoRetrievePrivacyListNames() const;
    void setAutoRetrievePrivacyListNames(bool value);

    void retrieveListNames();
    // While a retrieval of the list is already waiting for its answer, that answer serves
    // this call too (a change notice always retrieves anew). The number of the retrieval
    // whose answer serves the call.
    std::uint64_t retrieveListWithName(const std::string& name);
    // Writes the list; no items removes it on the server. The write's number: a retrieval
    // numbered above it reads the list as written.
    std::uint64_t setListWithName(const std::string& name, const std::vector<XMPPElementPtr>& items);
    // nullopt declines the default (active) list.
    void setDefaultListName(const std::optional<std::string>& name);
    void declineDefaultList() { setDefaultListName(std::nullopt); }
    void setActiveListName(const std::optional<std::string>& name);
    void declineActiveList() { setActiveListName(std::nullopt); }

    // The kept copy of a list (copies of its items); nullopt when it was never received.
    std::optional<std::vector<XMPPElementPtr>> listWithName(const std::string& name) const;
    // Whether the last retrieval of the list found none on the server (item-not-found).
    bool isListMissing(const std::string& name) const;
    std::optional<std::string> defaultListName() const;
    std::optional<std::string> activeListName() const;
    std::vector<std::string> listNames() const;

    // Messages and presences are none of its business: kept off its queue.
    bool ignores(std::string_view event) const override {
        return event == "xmppStreamDidReceiveMessage" || event == "xmppStreamDidReceivePresence";
    }
    bool xmppStreamDidReceiveIQ(XMPPStream& sender, const XMPPIQPtr& iq) override;
    void xmppStreamDidAuthenticate(XMPPStream& sender) override;
    void xmppStreamDidDisconnectWithError(XMPPStream& sender, const XMPPErrorPtr& error) override;

protected:
    void didActivate() override;
    void willDeactivate() override;

private:
    // A retrieval waiting for its answer: the list's name (nullopt for the names) and the
    // retrieval's number.
    struct Pending {
        std::optional<std::string> name;
        std::uint64_t number = 0;
    };
    std::shared_ptr<XMPPIDTracker> currentTracker() const;
    std::shared_ptr<XMPPPrivacy> self();
    // Sends an IQ with a privacy query holding `child` (none when null); `answered` runs on
    // the module queue with the answer, or nullptr after the time-out.
    // The request's number.
    std::uint64_t sendQuery(const std::string& type, const XMPPElementPtr& child, XMPPIDTracker::Handler answered);
    std::uint64_t sendRetrieval(const std::optional<std::string>& listName, bool evenIfPending);
    void retrievalAnswered(const std::string& id, const XMPPIQPtr& answer);
    // Whether the list's kept copy (or absence) came from a retrieval sent after this one.
    bool isOutdated(const Pending& pending) const REQUIRES(mutex_);
    void reportFailure(const Pending& pending, const XMPPIQPtr& errorIQ, std::int64_t code);
    void failAllPending(std::int64_t code);

    mutable platform::Mutex mutex_;
    std::shared_ptr<XMPPIDTracker> tracker_ GUARDED_BY(mutex_);
    std::map<std::string, Pending> pending_ GUARDED_BY(mutex_);
    std::map<std::string, std::vector<XMPPElementPtr>> lists_ GUARDED_BY(mutex_);
    std::set<std::string> missing_ GUARDED_BY(mutex_);
    // Per list, the number of the retrieval whose answer the kept copy (or absence) is: an
    // answer to an earlier retrieval arriving after it changes nothing.
    std::map<std::string, std::uint64_t> keptFrom_ GUARDED_BY(mutex_);
    std::vector<std::string> listNames_ GUARDED_BY(mutex_);
    std::optional<std::string> defaultListName_ GUARDED_BY(mutex_);
    std::optional<std::string> activeListName_ GUARDED_BY(mutex_);
    bool autoRetrievePrivacyListNames_ GUARDED_BY(mutex_) = true;
};
