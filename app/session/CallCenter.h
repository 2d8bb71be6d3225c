#pragma once
// The calls as the app's screens use them: place a voice or video call, answer or end one, and
// hear of status changes (status 5: an incoming call is ready to be answered). The messaging
// client's call manager binds here through install(); until one is installed no call can be
// placed (makeCall fails with an error) and nothing rings. Main thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CallSession {
    static constexpr std::int64_t kStatusReady = 5;
    static constexpr std::int64_t kTypeVoice = 0;
    static constexpr std::int64_t kTypeVideo = 1;
    std::string sessionId;
    std::string remoteUsername;
    std::int64_t status = 0;
    std::int64_t type = kTypeVoice;
    bool isIncoming = false;
};

class CallCenterDelegate {
public:
    virtual ~CallCenterDelegate() = default;
    virtual void callSessionStatusChanged(const CallSession& /*session*/, std::int64_t /*reason*/,
                                          const std::string& /*error*/) {}
};

class CallCenter {
public:
    static constexpr std::int64_t kEndReasonHangup = 3;

    virtual ~CallCenter() = default;
    // The installed call manager; null when none is.
    static std::shared_ptr<CallCenter> shared();
    static void install(std::shared_ptr<CallCenter> center);

    // A session, or nullptr with `error` set.
    virtual std::shared_ptr<CallSession> makeCall(const std::string& chatter, std::int64_t type, double timeout,
                                                  std::string* error) = 0;
    virtual void answerCall(const std::string& sessionId) = 0;
    virtual void endCall(const std::string& sessionId, std::int64_t reason) = 0;

    // Delegates are told of every status change on the main queue, in the order added.
    void addDelegate(const std::weak_ptr<CallCenterDelegate>& delegate);
    void removeDelegate(const CallCenterDelegate* delegate);
    bool hasDelegate(const CallCenterDelegate* delegate) const;

protected:
    // For the bound manager: tells the delegates registered now.
    void notifyStatusChanged(const CallSession& session, std::int64_t reason, const std::string& error);

private:
    std::vector<std::weak_ptr<CallCenterDelegate>> delegates_;
};
