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
    // 1 direct, 2 relayed through the media server, 0 not yet known.
    std::int64_t connectType = 0;
};

// The running video call's figures; -1 each while no video call runs.
struct CallVideoStatistics {
    std::int32_t width = -1, height = -1, timedelay = -1, framerate = -1, lostcnt = -1, localBitrate = -1,
                 remoteBitrate = -1;
};

class KQVideoDisplay;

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

    // The media side of a call. A center without a media engine (the screens' test doubles)
    // mutes nothing, keeps the bitrate it is given and reports no video call.
    virtual bool markSilence(const std::string& sessionId, bool silence);
    // Video bitrate (kbps) for the next video call, clamped to 150..1000.
    virtual void setBitrate(std::int32_t kbps);
    virtual std::int32_t bitrate() const { return bitrate_; }
    virtual CallVideoStatistics videoStatistics() const { return {}; }
    // One camera picture, planar I420 of width × height × 3 / 2 bytes; copied before return.
    // Called from the camera's queue.
    virtual void processPreviewData(const std::uint8_t* data, std::int32_t width, std::int32_t height);
    // Where the call's remote picture is drawn.
    virtual void setDisplayView(const std::string& sessionId, std::shared_ptr<KQVideoDisplay> view);

    // Delegates are told of every status change on the main queue, in the order added.
    void addDelegate(const std::weak_ptr<CallCenterDelegate>& delegate);
    void removeDelegate(const CallCenterDelegate* delegate);
    bool hasDelegate(const CallCenterDelegate* delegate) const;

protected:
    // For the bound manager: tells the delegates registered now.
    void notifyStatusChanged(const CallSession& session, std::int64_t reason, const std::string& error);

private:
    std::vector<std::weak_ptr<CallCenterDelegate>> delegates_;
    std::int32_t bitrate_ = 150;
};
