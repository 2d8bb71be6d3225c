#pragma once
// Our voice engine: channels (Opus over RTP with their statistics), the call audio device that
// feeds the sending channels and plays the receiving ones, and the network interface through
// which the channel transports deliver datagrams. The calls the audio engine client uses are
// members here rather than separate interface objects. Errors: -1 with LastError() set
// (8026 not initialised, 8002 no such channel).
//
// Threads: any; the channel table is guarded by one lock, never held while a channel works.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "voice/voe/Channel.h"
#include "voice/voe/Transport.h"

namespace platform {
class CallAudioDevice;
}

namespace voe {

struct CodecInst {
    int pltype;
    std::string plname;
    int plfreq;
    int pacsize;
    int channels;
    int rate;
};

class VoiceEngine : public VoENetwork {
public:
    static constexpr int kNotInitialised = 8026;
    static constexpr int kChannelNotFound = 8002;

    VoiceEngine();
    ~VoiceEngine() override;

    // Starts the audio device. -1 when it cannot start (its source unreadable).
    int Init() EXCLUDES(mutex_);
    int Terminate() EXCLUDES(mutex_);
    int LastError() const { return lastError_; }

    int CreateChannel(const VoeControlCallbacks* callbacks, bool controlMode) EXCLUDES(mutex_);
    int DeleteChannel(int channel) EXCLUDES(mutex_);
    int StartReceive(int channel) EXCLUDES(mutex_);
    int StopReceive(int channel) EXCLUDES(mutex_);
    int StartPlayout(int channel) EXCLUDES(mutex_);
    int StopPlayout(int channel) EXCLUDES(mutex_);
    int StartSend(int channel) EXCLUDES(mutex_);
    int StopSend(int channel) EXCLUDES(mutex_);

    int GetTimedelay(int channel) EXCLUDES(mutex_);
    int GetLostcnt(int channel) EXCLUDES(mutex_);
    int GetBitrate(int channel) EXCLUDES(mutex_);
    int GetSendBitrate(int channel) EXCLUDES(mutex_);
    int NetworkDisconnected(int channel) EXCLUDES(mutex_);
    // RTP packets the channel took since it was made (a silent peer's still count); -1 without it.
    long long ReceivedPackets(int channel) EXCLUDES(mutex_);
    int SendChannelPacket(int channel, const std::uint8_t* data, std::size_t length) EXCLUDES(mutex_);

    int NumOfCodecs() const { return static_cast<int>(codecs_.size()); }
    int GetCodec(int index, CodecInst& out) const;
    int SetSendCodec(int channel, const CodecInst& codec) EXCLUDES(mutex_);
    int SetVADStatus(int channel, bool on, int mode) EXCLUDES(mutex_);
    int SetAgcStatus(bool on, int mode);
    int GetSpeechInputLevel() const { return level_; }

    // VoENetwork
    int RegisterExternalTransport(int channel, Transport& transport) override EXCLUDES(mutex_);
    int DeRegisterExternalTransport(int channel) override EXCLUDES(mutex_);
    int ReceivedRTPPacket(int channel, const std::uint8_t* data, std::size_t length) override EXCLUDES(mutex_);
    int ReceivedRTCPPacket(int channel, const std::uint8_t* data, std::size_t length) override EXCLUDES(mutex_);

private:
    std::shared_ptr<Channel> find(int channel) EXCLUDES(mutex_);
    void capture(const std::int16_t* frame) EXCLUDES(mutex_);
    void playout(std::int16_t* frame) EXCLUDES(mutex_);

    const std::vector<CodecInst> codecs_;
    platform::Mutex mutex_;
    bool initialised_ GUARDED_BY(mutex_) = false;
    std::map<int, std::shared_ptr<Channel>> channels_ GUARDED_BY(mutex_);
    int nextChannel_ GUARDED_BY(mutex_) = 0;
    std::map<int, long long> receivedPackets_ GUARDED_BY(mutex_);
    std::unique_ptr<platform::CallAudioDevice> device_;  // made by Init, ended by Terminate
    std::atomic<int> lastError_{0};
    std::atomic<int> level_{0};
    bool agc_ = false;
    int agcMode_ = 0;
};

}  // namespace voe
