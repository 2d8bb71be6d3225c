#pragma once
// The app's calls on the messaging client's call manager: places, answers and ends calls
// through it and passes its status events on to the screens (on the main queue). Installed at
// launch unless another call center is installed already.
#include <memory>

#include "CallService/KQCallManager/KQCallManagerDelegate.h"
#include "session/CallCenter.h"

class KQCallManager;

class KQCallCenter : public CallCenter,
                     public KQCallManagerDelegate,
                     public std::enable_shared_from_this<KQCallCenter> {
public:
    // Made and registered with the call manager; installed when no call center is.
    static void installIfNone();

    std::shared_ptr<CallSession> makeCall(const std::string& chatter, std::int64_t type, double timeout,
                                          std::string* error) override;
    void answerCall(const std::string& sessionId) override;
    void endCall(const std::string& sessionId, std::int64_t reason) override;
    bool markSilence(const std::string& sessionId, bool silence) override;
    void setBitrate(std::int32_t kbps) override;
    std::int32_t bitrate() const override;
    CallVideoStatistics videoStatistics() const override;
    void processPreviewData(const std::uint8_t* data, std::int32_t width, std::int32_t height) override;
    void setDisplayView(const std::string& sessionId, std::shared_ptr<KQVideoDisplay> view) override;

    bool respondsTo(std::string_view event) const override { return event == kStatusChanged; }
    void callSessionStatusChanged(const KQCallSessionPtr& session, std::int64_t reason,
                                  const std::shared_ptr<KQError>& error) override;

    // The screens' view of a call session.
    static CallSession toCallSession(const KQCallSession& session);

private:
    std::shared_ptr<KQCallManager> manager() const;
};
