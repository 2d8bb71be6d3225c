/*
 * Routes audio and packets between one audio device and a table of numbered channels. The device
 * callbacks feed captured frames to the channels and mix what they play, while control calls and
 * received packets reach a channel by its number through the look-up. Shared references keep a
 * channel alive after the table lock is dropped. Init has to succeed before channels can be
 * created, and Terminate stops the device before it empties the table.
 */
#include "voice/voe/VoiceEngine.h"

#include <algorithm>

#include "platform/media/CallAudioDevice.h"

namespace voe {

VoiceEngine::VoiceEngine()
    : codecs_{{0, "PCMU", 8000, 160, 1, 64000}, {120, "opus", Channel::kSampleRate, Channel::kPacketSamples, 1,
                                                 Channel::kBitrate}} {}

VoiceEngine::~VoiceEngine() { Terminate(); }

int VoiceEngine::Init() {
    {
        platform::MutexLock lock(mutex_);
        if (initialised_) return 0;
    }
    auto device = std::make_unique<platform::CallAudioDevice>([this](const std::int16_t* f) { capture(f); },
                                                              [this](std::int16_t* f) { playout(f); });
    // A device that fails to start is destroyed with the local pointer and the engine stays
    // uninitialised. Callbacks that run before the flag is set find an empty channel table.
    if (!device->start()) return -1;
    device_ = std::move(device);
    platform::MutexLock lock(mutex_);
    initialised_ = true;
    return 0;
}

int VoiceEngine::Terminate() {
    if (device_) device_->stop();  // outside the lock: its thread takes it
    device_.reset();
    // Declared outside the locked block so that the channels' destructors run after the lock is
    // released.
    std::map<int, std::shared_ptr<Channel>> gone;
    {
        platform::MutexLock lock(mutex_);
        gone.swap(channels_);
        initialised_ = false;
    }
    return 0;
}

// Returns a counted reference, so the caller can go on using the channel even if DeleteChannel
// erases it from the table meanwhile. On null the reason is left in lastError_.
std::shared_ptr<Channel> VoiceEngine::find(int channel) {
    platform::MutexLock lock(mutex_);
    if (!initialised_) {
        lastError_ = kNotInitialised;
        return nullptr;
    }
    auto it = channels_.find(channel);
    if (it == channels_.end()) {
        lastError_ = kChannelNotFound;
        return nullptr;
    }
    return it->second;
}

int VoiceEngine::CreateChannel(const VoeControlCallbacks* callbacks, bool controlMode) {
    int id;
    {
        platform::MutexLock lock(mutex_);
        if (!initialised_) {
            lastError_ = kNotInitialised;
            return -1;
        }
        // The number is used up even when the channel's Init fails below: if 0 fails, the next
        // attempt gets 1.
        id = nextChannel_++;
    }
    auto channel = std::make_shared<Channel>(id, callbacks, controlMode);
    if (channel->Init() != 0) return -1;
    platform::MutexLock lock(mutex_);
    // The channel enters the table after its Init succeeded, so the audio callbacks don't see a
    // half-built one.
    channels_[id] = std::move(channel);
    return id;
}

int VoiceEngine::DeleteChannel(int channel) {
    std::shared_ptr<Channel> gone;
    {
        platform::MutexLock lock(mutex_);
        auto it = channels_.find(channel);
        if (it == channels_.end()) {
            lastError_ = kChannelNotFound;
            return -1;
        }
        // Moved out rather than erased in place, so that a last reference is dropped after the
        // lock is released.
        gone = std::move(it->second);
        channels_.erase(it);
        receivedPackets_.erase(channel);
    }
    return 0;  // the statistics thread ends with the last reference
}

// Each use defines one member that looks the channel up and returns -1 without it; expr has to
// contain the return for the found case.
#define VOE_CHANNEL_CALL(name, expr)      \
    int VoiceEngine::name(int channel) {  \
        auto c = find(channel);           \
        if (!c) return -1;                \
        expr;                             \
    }
VOE_CHANNEL_CALL(StartReceive, c->StartReceive(); return 0)
VOE_CHANNEL_CALL(StopReceive, c->StopReceive(); return 0)
VOE_CHANNEL_CALL(StartPlayout, c->StartPlayout(); return 0)
VOE_CHANNEL_CALL(StopPlayout, c->StopPlayout(); return 0)
VOE_CHANNEL_CALL(StartSend, c->StartSend(); return 0)
VOE_CHANNEL_CALL(StopSend, c->StopSend(); return 0)
VOE_CHANNEL_CALL(GetTimedelay, return static_cast<int>(c->delayMs()))
VOE_CHANNEL_CALL(GetLostcnt, return static_cast<int>(c->lostPer100()))
VOE_CHANNEL_CALL(GetBitrate, return static_cast<int>(c->receiveKbps()))
VOE_CHANNEL_CALL(GetSendBitrate, return static_cast<int>(c->sendKbps()))
#undef VOE_CHANNEL_CALL

int VoiceEngine::NetworkDisconnected(int channel) {
    // An unknown channel reads as 0 here, not -1, although the look-up still sets the last error.
    auto c = find(channel);
    return c && c->networkDisconnected() ? 1 : 0;
}

int VoiceEngine::SendChannelPacket(int channel, const std::uint8_t* data, std::size_t length) {
    auto c = find(channel);
    return c ? c->SendPacket(data, length) : -1;
}

int VoiceEngine::GetCodec(int index, CodecInst& out) const {
    if (index < 0 || index >= NumOfCodecs()) return -1;
    out = codecs_[static_cast<std::size_t>(index)];
    return 0;
}

int VoiceEngine::SetSendCodec(int channel, const CodecInst& codec) {
    if (!find(channel)) return -1;
    // The channels speak Opus only.
    return codec.plname == "opus" && codec.pltype == Channel::kPayloadType ? 0 : -1;
}

int VoiceEngine::SetVADStatus(int channel, bool, int mode) {
    if (!find(channel)) return -1;
    // Modes 0 to 3 pass; the on flag has no part in the result.
    return mode >= 0 && mode <= 3 ? 0 : -1;
}

int VoiceEngine::SetAgcStatus(bool on, int mode) {
    if (mode < 0 || mode > 4) return -1;
    agc_ = on;
    agcMode_ = mode;
    return 0;
}

int VoiceEngine::RegisterExternalTransport(int channel, Transport& transport) {
    auto c = find(channel);
    return c ? c->RegisterExternalTransport(transport) : -1;
}

int VoiceEngine::DeRegisterExternalTransport(int channel) {
    auto c = find(channel);
    return c ? c->DeRegisterExternalTransport() : -1;
}

int VoiceEngine::ReceivedRTPPacket(int channel, const std::uint8_t* data, std::size_t length) {
    auto c = find(channel);
    const int rc = c ? c->ReceivedRTPPacket(data, length) : -1;
    // Packets the channel refuses are not counted.
    if (rc == 0) {
        platform::MutexLock lock(mutex_);
        ++receivedPackets_[channel];
    }
    return rc;
}

long long VoiceEngine::ReceivedPackets(int channel) {
    if (!find(channel)) return -1;
    platform::MutexLock lock(mutex_);
    auto it = receivedPackets_.find(channel);
    // The entry appears with the first accepted packet, so an existing channel without one reports
    // 0.
    return it == receivedPackets_.end() ? 0 : it->second;
}

int VoiceEngine::ReceivedRTCPPacket(int channel, const std::uint8_t* data, std::size_t length) {
    auto c = find(channel);
    return c ? c->ReceivedRTCPPacket(data, length) : -1;
}

void VoiceEngine::capture(const std::int16_t* frame) {
    std::vector<std::shared_ptr<Channel>> all;
    {
        platform::MutexLock lock(mutex_);
        for (auto& [id, c] : channels_) all.push_back(c);
    }
    // The reported input level is the highest that a channel returned for this frame, and 0 when
    // there are no channels.
    int level = 0;
    for (auto& c : all) level = std::max(level, c->CaptureFrame(frame));
    level_ = level;
}

void VoiceEngine::playout(std::int16_t* frame) {
    std::vector<std::shared_ptr<Channel>> all;
    {
        platform::MutexLock lock(mutex_);
        for (auto& [id, c] : channels_) all.push_back(c);
    }
    std::int16_t mine[Channel::kFrameSamples];
    for (auto& c : all) {
        c->PlayoutFrame(mine);
        // Adds to what the frame already holds and clamps after each channel, so loud sums
        // saturate instead of wrapping: 30000 + 10000 becomes 32767.
        for (int i = 0; i < Channel::kFrameSamples; ++i)
            frame[i] = static_cast<std::int16_t>(std::clamp(frame[i] + mine[i], -32768, 32767));
    }
}

}  // namespace voe
