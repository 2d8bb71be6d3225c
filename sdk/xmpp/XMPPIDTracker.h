#pragma once
// Tracks IQs sent and waiting for an answer: id -> handler, with a time-out on the one clock.
// The handler runs once, on the tracker's queue, with the answer, or with nullptr when the
// time-out passes first. An answer counts only when it comes from the JID the request was
// sent to (or, for a request to the server or to one's own account, from the server or
// without "from"). Callable from any thread.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "xmpp/XMPPIQ.h"
#include "platform/Mutex.h"

class XMPPStream;

class XMPPIDTracker : public std::enable_shared_from_this<XMPPIDTracker> {
public:
    using Handler = std::function<void(const XMPPIQPtr& response)>;

    static std::shared_ptr<XMPPIDTracker> tracker(std::weak_ptr<XMPPStream> stream,
                                                   std::shared_ptr<platform::DispatchQueue> queue);
    ~XMPPIDTracker();

    // Tracks the IQ's id; the answer must come from the IQ's "to". A zero or negative
    // time-out waits without end.
    void addElement(const XMPPElementPtr& element, Handler handler, platform::Duration timeout);
    // Tracks an id without checking who answers.
    void addID(const std::string& elementID, Handler handler, platform::Duration timeout);

    // Hands the answer to its handler; false when the id is not tracked or the sender is not
    // the one asked (the entry then stays).
    bool invokeForElement(const XMPPIQPtr& iq);
    bool invokeForID(const std::string& elementID, const XMPPIQPtr& iq);

    std::size_t numberOfIDs() const;
    // Forgets entries without calling their handlers.
    void removeID(const std::string& elementID);
    void removeAllIDs();

    struct Entry;

private:
    XMPPIDTracker(std::weak_ptr<XMPPStream> stream, std::shared_ptr<platform::DispatchQueue> queue);
    void add(const std::string& elementID, std::optional<std::optional<XMPPJID>> to, Handler handler,
             platform::Duration timeout);
    void run(Handler handler, XMPPIQPtr iq);
    bool validSender(const std::optional<std::optional<XMPPJID>>& requestTo, const XMPPIQPtr& iq) const;

    std::weak_ptr<XMPPStream> stream_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    mutable platform::Mutex mutex_;
    std::map<std::string, std::shared_ptr<Entry>> entries_ GUARDED_BY(mutex_);
};
