/*
 * Runs one video call over an RTP session. Camera pictures pass through the encoder, whose NAL
 * units SendNal puts on the socket; the receive thread sorts incoming datagrams by kind and files
 * RTP packets in the jitter window, which feeds the player. The QoS thread drives that window, the
 * statistics thread measures delay and bitrate and may step the encoder, and a relay call adds a
 * thread that registers and sends heartbeats. The session mutex guards the RTP session and the
 * window, the statistics mutex the probe counts. The order is create, Start, Stop, and Stop ends
 * the receive thread before it frees the RTP session.
 */
#include "voice/video/VideoWrapper.h"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <system_error>

#include "platform/dispatch/ClockWait.h"
#include "voice/media/MediaClock.h"
#include "voice/media/MediaControlPacket.h"
#include "voice/videocodec/H264Rtp.h"
#include "voice/videocodec/rtp/net_udp.h"
#include "voice/videocodec/rtp/rtp.h"
#include "voice/voe/VoeLog.h"

using media::media_now_ms;
using voe::voeLog;

namespace video {

namespace {

// The length of the loops' "second" is a variable, so the pace of the heartbeat and statistics
// loops can be changed for the whole process.
std::atomic<std::int64_t> gSecondNs{1'000'000'000};
std::atomic<bool> gAdaptive{false};
// Counted by the receive loop, published and reset every 100 sequence numbers.
std::atomic<std::uint32_t> gLostPackets{0};

constexpr std::size_t kMaxText = 255;

// Reads the big-endian sequence number without a length check, so the packet must hold at least 4
// bytes. Bytes 0x01 0x02 give 258.
std::uint16_t seqOf(const std::uint8_t* packet) {
    return static_cast<std::uint16_t>(packet[2] << 8 | packet[3]);
}

}  // namespace

// Zero and negative lengths become 1 ns, so that a deadline built by adding this value still moves
// forward.
void setVideoSessionSecond(platform::Duration second) { gSecondNs = second.count() > 0 ? second.count() : 1; }
platform::Duration videoSessionSecond() { return platform::Duration(gSecondNs.load()); }
void setVideoAdaptive(bool on) { gAdaptive = on; }
bool videoAdaptive() { return gAdaptive.load(); }

// The result is a percentage: 45 own probes returned against 50 peer probes echoed gives 90. The
// product is taken in 64 bits so that it cannot overflow. With no peer probe to divide by, the
// plain count is returned.
std::uint32_t VideoWrapper::arrivalRate(std::uint32_t ownReturned, std::uint32_t peerEchoed) {
    if (peerEchoed == 0) return ownReturned;
    return static_cast<std::uint32_t>(std::uint64_t(ownReturned) * 100 / peerEchoed);
}

// Up needs both a high rate and a short delay; Down needs one bad value or a middling pair. Rate
// 99 with 299 ms steps up, rate 99 with 400 ms keeps, rate 82 keeps at 200 ms but steps down at
// 310 ms, and beyond 600 ms every rate steps down.
BitrateStep VideoWrapper::adaptStep(std::uint32_t rate, std::uint32_t delay) {
    if (rate >= 99 && delay < 300) return BitrateStep::Up;
    if (delay > 600 || rate <= 70 || (rate <= 80 && delay > 150) || (rate <= 85 && delay > 300))
        return BitrateStep::Down;
    return BitrateStep::Keep;
}

std::unique_ptr<VideoWrapper> VideoWrapper::create(const VideoSessionConfig& config, std::string* error) {
    // Logs the reason, hands it to the caller if one was asked for, and returns null. A partly
    // built wrapper is then destroyed on return, and its destructor copes with members that were
    // not made yet.
    auto fail = [&](std::string why) -> std::unique_ptr<VideoWrapper> {
        voeLog("video set-up failed: %s", why.c_str());
        if (error) *error = std::move(why);
        return nullptr;
    };
    if (config.conferenceId.size() > kMaxText || config.rcode.size() > kMaxText)
        return fail("conference id or rcode longer than 255 bytes");
    voeLog("malloc VideoWrapper::video_wrapper");
    std::unique_ptr<VideoWrapper> w(new VideoWrapper(config));
    std::string why;
    w->player_ = VideoPlayer::create(config.view, config.draw, config.size, &why);
    if (!w->player_) return fail(why.empty() ? "no H.264 decoder" : why);
    // The encoder's callback keeps a bare pointer to the wrapper. It stays valid because the
    // wrapper lives on the heap, does not move when the unique_ptr is returned, and owns the
    // encoder.
    VideoWrapper* self = w.get();
    w->codec_ = std::make_unique<X264Codec>(
        [self](const std::uint8_t* nal, std::size_t n, bool last) { self->SendNal(nal, n, last); }, config.width,
        config.height, config.bitrate, config.name);
    if (!w->codec_->opened()) return fail(w->codec_->error());
    // The network session is opened last, so a missing decoder or encoder fails before any socket
    // is involved. Failure to open it does not fail create.
    w->open(config);
    voeLog("aaaaaaaaaaaaa have called VideoWrapper::VideoWrapper");
    return w;
}

// The window calls both lambdas from inside file and pass, which run with the session mutex held.
// The thread analysis cannot follow that through a std::function, so it is switched off for them.
// The channel id is cut to 16 bits: 65537 becomes 1.
VideoWrapper::VideoWrapper(const VideoSessionConfig& c)
    : conferenceId_(c.conferenceId),
      rcode_(c.rcode),
      name_(c.name),
      channelId_(static_cast<std::uint16_t>(c.channelId)),
      relay_(c.relay),
      window_([this](const std::uint8_t* p, std::size_t n, std::uint16_t seq) NO_THREAD_SAFETY_ANALYSIS {
                  deliverPacket(p, n, seq);
              },
              [this](std::uint16_t seq) NO_THREAD_SAFETY_ANALYSIS { SendResendingRequest(seq); }) {}

void VideoWrapper::open(const VideoSessionConfig& c) {
    rtp* session = rtp_session_open(c.remoteIp.c_str(), c.localPort, c.remotePort, 15,
                                    [](rtp*, const RtpEvent&) {}, nullptr, 100.0);
    voeLog("mediaserver_addr:%s,local_port:%d,server_port:%d", c.remoteIp.c_str(), c.localPort, c.remotePort);
    // A failed open is only logged. rtp_ then stays null, and the send and receive paths test for
    // that and do nothing.
    if (!session) voeLog("rtp_init failed");
    const std::uint32_t now = media_now_ms();
    {
        platform::MutexLock lock(sessionMutex_);
        rtp_ = session;
        if (session) dataFd_ = udp_fd(rtp_get_data_socket(session));
    }
    std::mt19937 random(now);
    // The random id tells this side's own returning probes from those the peer sends.
    probeId_ = static_cast<std::uint32_t>(random());
    lastStatisticsMs_ = now;
    // Losses of an earlier call are not this one's.
    gLostPackets = 0;
}

// The threads use the player and the encoder, so they must be stopped before either is released.
// After an explicit Stop the call here returns at once.
VideoWrapper::~VideoWrapper() {
    Stop();
    player_.reset();
    codec_.reset();
}

bool VideoWrapper::rtpOpen() const {
    platform::MutexLock lock(sessionMutex_);
    return rtp_ != nullptr;
}

std::uint16_t VideoWrapper::localPort() const {
    platform::MutexLock lock(sessionMutex_);
    return rtp_ ? udp_local_port(rtp_get_data_socket(rtp_)) : 0;
}

// The first group is read value by value without a lock, so these numbers need not belong to the
// same instant. The three probe values are read together under their mutex and do match each
// other.
VideoWrapper::Counters VideoWrapper::counters() const {
    Counters c;
    c.rtpFiled = rtpFiled_;
    c.delivered = delivered_;
    c.resendRequests = resendRequests_;
    c.resendsServed = resendsServed_;
    c.dropped = dropped_;
    c.framesEncoded = framesEncoded_;
    c.registersSent = registersSent_;
    c.qosPasses = qosPasses_;
    c.statisticsPasses = statisticsPasses_;
    c.lastQosPassMs = lastQosPassMs_;
    platform::MutexLock lock(statisticsMutex_);
    c.ownProbesReturned = ownProbesReturned_;
    c.peerProbesEchoed = peerProbesEchoed_;
    c.arrivalRate = arrivalRate_;
    return c;
}

// ---- Start and stop --------------------------------------------------------------------------

template <class Body>
static bool startThread(std::thread& thread, Body body, const char* failure) {
    // The std::thread constructor throws when the system cannot give a thread. The member then
    // stays non-joinable, which Stop checks before each join, and the other threads carry on.
    try {
        thread = std::thread(std::move(body));
        return true;
    } catch (const std::system_error&) {
        if (failure) voeLog("%s", failure);
        return false;
    }
}

void VideoWrapper::Start() {
    // Threads are started once per object; assigning to a std::thread that is still joinable would
    // end the process.
    if (startedThreads_) return;
    startedThreads_ = true;
    voeLog("start video,set encode flag to ture");
    encode_ = true;
    startThread(recvThread_, [this] { RecvProc(); }, "create RecvProc failed");
    startThread(qosThread_, [this] { QosProc(); }, nullptr);
    codec_->Start();
    player_->Start();
    if (relay_) startThread(heartbeatThread_, [this] { HeartBeatProc(); }, "create HeartBeatProc failed");
    startThread(statisticsThread_, [this] { StatisticsThreadFunc(); }, nullptr);
}

void VideoWrapper::wake() {
    // Taking the mutex closes the gap between a waiter's test of its condition and its falling
    // asleep, in which a notification would be lost.
    std::lock_guard lock(stopMutex_);
    stopCv_.notify_all();
}

// Waits for the given time or until the flag is set. True means go on, false means stop.
bool VideoWrapper::pause(platform::Duration d, const std::atomic<bool>& flag) {
    platform::waitWithClock(stopMutex_, stopCv_, d, [&] { return flag.load(); });
    return !flag.load();
}

// Waits for a point in time instead of a length, so the time a loop spends working does not add to
// its period. A moment already past returns at once.
bool VideoWrapper::pauseUntil(platform::TimePoint when, const std::atomic<bool>& flag) {
    const auto left = when - platform::Clock::current()->now();
    if (left.count() > 0) {
        // The time test also sees a clock that moved before this wait began.
        platform::waitWithClock(stopMutex_, stopCv_, left,
                                [&] { return flag.load() || platform::Clock::current()->now() >= when; });
    }
    return !flag.load();
}

bool VideoWrapper::waitFor(platform::Duration d, const std::function<bool()>& done) {
    return platform::waitWithClock(stopMutex_, stopCv_, d, done);
}

void VideoWrapper::Stop() {
    if (stopped_) return;
    stopped_ = true;
    voeLog("enter VideoWrapper::Stop()");
    {
        std::lock_guard lock(stopMutex_);
        // The flags change under the waiters' mutex, so a loop either sees its flag before it
        // sleeps or is woken by the notification.
        stopHeartbeat_ = true;
        stopReceive_ = true;
        stopStatistics_ = true;
        stopCv_.notify_all();
    }
    {
        platform::MutexLock lock(sessionMutex_);
        if (rtp_) {
            // The quit packet has to leave before the shutdown below, after which the socket no
            // longer sends.
            if (relay_) SendQuitConference();
            // Wakes a blocked read; the socket itself stays until the receive thread is gone.
            udp_shutdown(rtp_get_data_socket(rtp_));
            voeLog("shut down rtp session");
        }
    }
    voeLog("to stop recv thread");
    // RecvProc uses the socket without the session mutex, so the session may be freed only once
    // this join is done. The mutex is released first because the thread takes it to handle a
    // datagram.
    if (recvThread_.joinable()) recvThread_.join();
    voeLog("have stopped recv thread");
    {
        platform::MutexLock lock(sessionMutex_);
        if (rtp_) {
            rtp_send_bye_reconsidered(rtp_);
            rtp_session_done(rtp_);
            // The other threads may still be running. They look at rtp_ under the same mutex and
            // skip their work once it is null.
            rtp_ = nullptr;
        }
    }
    if (heartbeatThread_.joinable()) heartbeatThread_.join();
    voeLog("have stopped heartbeat thread");
    if (qosThread_.joinable()) qosThread_.join();
    voeLog("have stopped qos thread");
    if (statisticsThread_.joinable()) statisticsThread_.join();
    // The receive and QoS threads, which feed the player, have ended by now, and so has the
    // statistics thread, which steps the encoder. NAL units the encoder still puts out find no
    // session and are discarded.
    if (player_) player_->Stop();
    voeLog("have stopped m_player");
    if (codec_) codec_->Stop();
    voeLog("have stopped m_X264codec");
}

// ---- Sending ---------------------------------------------------------------------------------

void VideoWrapper::SetEncode(bool on) { encode_ = on; }

int VideoWrapper::TakeRemotePicture(const std::string& path) {
    player_->TakePicture(path);
    return 0;
}

void VideoWrapper::DeliverYUV(const std::uint8_t* i420, std::size_t length, int width, int height) {
    if (!encode_) return;
    // A relay call encodes nothing until the relay has confirmed the registration. A direct call
    // has no such wait.
    if (relay_ && !registered_) {
        voeLog("relay not registered,do not deliver yuv to x264 endcoder");
        return;
    }
    if (codec_->PutPicture(i420, length, width, height)) ++framesEncoded_;
}

void VideoWrapper::SendNal(const std::uint8_t* nal, std::size_t length, bool last) {
    // Runs inside the encoder's callback, so the encoder's lock may already be held and the
    // session's comes second. Code holding the session mutex must therefore not call into the
    // encoder.
    platform::MutexLock lock(sessionMutex_);
    if (!rtp_ || (relay_ && !registered_)) return;
    rtp_send_h264_nal(rtp_, nal, length, 0, last);
    // Counts NAL bytes only; packet headers, probes and control packets are not part of the
    // sending bitrate.
    sentBytes_ += length;
}

// The caller must hold the session mutex, since Stop may otherwise free the session between the
// test and the send. Without a session the answer is -1.
int VideoWrapper::sendRaw(const std::uint8_t* data, std::size_t length) {
    if (!rtp_) return -1;
    return udp_send(rtp_get_data_socket(rtp_), data, length);
}

// The window calls this during pass, with the session mutex already held, so it takes no lock
// itself. First and last are the same number: each request names one packet.
void VideoWrapper::SendResendingRequest(std::uint16_t seq) {
    const auto request = media::buildResendRequest(seq, seq);
    voeLog("send ResendingRequest from seq %d to seq %d,time:%u\n", seq, seq, media_now_ms());
    sendRaw(request.data(), request.size());
    ++resendRequests_;
}

void VideoWrapper::SendRegister() {
    // The counter is read, not advanced, so repeated registrations carry the same sequence number.
    const std::uint32_t sequence = controlCounter_;
    auto packet = media::buildRegisterPacket(sequence, conferenceId_, channelId_, rcode_);
    if (!packet) return;
    // Takes the session mutex itself, unlike SendQuitConference, which expects its caller to hold
    // it.
    platform::MutexLock lock(sessionMutex_);
    const int sent = sendRaw(packet->data(), packet->size());
    lastRegisterSequence_ = sequence;
    ++registersSent_;
    voeLog("sendRegPacket send_size:%d,data_len:%d\n", sent, static_cast<int>(packet->size()));
}

void VideoWrapper::SendQuitConference() {
    voeLog("to send QuitConference packet");
    auto packet = media::buildQuitConferencePacket(controlCounter_, conferenceId_, channelId_, rcode_);
    if (!packet) return;
    const int sent = sendRaw(packet->data(), packet->size());
    voeLog("QuitConference send_size:%d,data_len:%d\n", sent, static_cast<int>(packet->size()));
    ++controlCounter_;
}

// ---- Receive loop ----------------------------------------------------------------------------

void VideoWrapper::RecvProc() {
    std::vector<std::uint8_t> buffer(kMaxDatagram);
    socket_udp* socket = nullptr;
    {
        platform::MutexLock lock(sessionMutex_);
        // The pointer is fetched once and then used without the mutex, which holds good because
        // Stop joins this thread before freeing the session.
        if (rtp_) socket = rtp_get_data_socket(rtp_);
    }
    while (!stopReceive_) {
        if (!socket) {
            voeLog("m_rtp_session is NULL");
            pause(videoSessionSecond(), stopReceive_);
            continue;
        }
        // An adopted ICE socket does not block: wait for a datagram (or the shutdown) first.
        pollfd p{dataFd_, POLLIN, 0};
        // The 500 ms limit means the stop flag is looked at again even if nothing arrives. A
        // timeout and an error both lead back to that test.
        if (::poll(&p, 1, 500) <= 0) continue;
        // The shutdown in Stop also ends the poll, so the flag is tested before reading.
        if (stopReceive_) break;
        const int n = udp_recv_remote(socket, buffer.data(), buffer.size());
        if (n < 0) {
            ++dropped_;
            continue;
        }
        if (n == 0) continue;
        handleDatagram(buffer.data(), static_cast<std::size_t>(n));
    }
    voeLog("quit recv thread");
}

bool VideoWrapper::acceptOwnProbe(std::uint32_t sendTime) {
    // Until the ring has gone round once, only the entries written so far count: after 3 bursts
    // the first 3. Otherwise an unused entry could match a send time of 0. The caller holds the
    // statistics mutex.
    const std::size_t kept = std::min(probeTimesUsed_, probeTimes_.size());
    for (std::size_t i = 0; i < kept; ++i)
        if (probeTimes_[i] == sendTime) return true;
    return false;
}

void VideoWrapper::handleDatagram(const std::uint8_t* data, std::size_t length) {
    const media::Bytes d(data, length);
    // In this switch a return means the datagram was dealt with, while a break leads to the
    // dropped count at the end.
    switch (media::classifyVideo(d)) {
    case media::Kind::DelayProbe: {
        const auto probe = media::readDelayProbe(d);
        if (!probe) break;
        // An own probe has made the round trip and gives the delay. A probe with another id is the
        // peer's and goes back unchanged, so that the peer can measure in the same way.
        if (probe->probeId == probeId_) {
            platform::MutexLock lock(statisticsMutex_);
            // Only a send time of one of our own recent bursts: a made-up one would set any delay.
            if (!acceptOwnProbe(probe->sendTimeMs)) {
                ++dropped_;
                return;
            }
            ++ownProbesReturned_;
            delay_ = media::oneWayDelay(media_now_ms(), probe->sendTimeMs);
            return;
        }
        {
            platform::MutexLock lock(statisticsMutex_);
            ++peerProbesEchoed_;
        }
        // The statistics mutex was released just above, so the two locks are not nested here.
        platform::MutexLock lock(sessionMutex_);
        sendRaw(data, length);
        return;
    }
    case media::Kind::ResendRequest: {
        const auto request = media::readResendRequest(d);
        // The range must run upwards, so one that wraps, such as 65534 to 1, is dropped. The next
        // test limits how many packets a single request can cause to be sent.
        if (!request || request->first > request->last) break;
        if (request->last - request->first >= kMaxResendSpan) break;
        platform::MutexLock lock(sessionMutex_);
        if (rtp_) resendsServed_ += static_cast<std::uint64_t>(rtp_resend_from_history(rtp_, request->first, request->last));
        return;
    }
    case media::Kind::RegisterReply: {
        const auto reply = media::readReply(d);
        if (!reply) break;
        if (reply->status == 0) {
            registered_ = 1;
            voeLog("register ok");
        }
        return;
    }
    case media::Kind::HeartbeatReply: {
        const auto reply = media::readReply(d);
        if (!reply) break;
        // Clearing the flag makes HeartBeatProc register again at its next step; in a relay call,
        // pictures and NAL units are held back until then.
        if (reply->status == 1) registered_ = 0;
        return;
    }
    case media::Kind::Rtp:
        // A packet too long for a slot is turned away before it touches the byte and loss counts.
        if (!player_ || length > kSlotPacketSize) break;
        fileRtp(data, length);
        return;
    default:
        break;
    }
    ++dropped_;
}

// Reached through the window from either the receive or the QoS thread, each time with the session
// mutex held, which keeps the player's input in order. The observer runs under that lock too.
void VideoWrapper::deliverPacket(const std::uint8_t* data, std::size_t length, std::uint16_t seq) {
    player_->OnRtpPacket(data, length);
    ++delivered_;
    if (deliveryObserver_) deliveryObserver_(seq);
}

void VideoWrapper::fileRtp(const std::uint8_t* data, std::size_t length) {
    // Packets count towards the receiving bitrate on arrival, including late and repeated ones.
    receivedBytes_ += length;
    platform::MutexLock lock(sessionMutex_);
    if (!rtp_) return;
    ++rtpFiled_;
    // The test below counts breaks in the numbering, so a jump adds one however wide it is: 5, 6,
    // 9 adds 1. The cast lets 65535 be followed by 0 without a break.
    const std::uint16_t seq = seqOf(data);
    // The first packet has no predecessor to miss.
    if (window_.started() && seq != static_cast<std::uint16_t>(previousSeq_ + 1)) ++gLostPackets;
    if (seq % 100 == 0) {
        lostPer100_ = gLostPackets.exchange(0);
        voeLog("video rtp lost :%d packets per 100 packets\n", static_cast<int>(lostPer100_.load()));
    }
    previousSeq_ = seq;
    window_.file(data, length, media_now_ms());
    if (!firstPacket_) {
        // Set after filing, so QosProc finds a started window on its first pass. wake takes the
        // stop mutex inside the session mutex; the opposite nesting elsewhere could deadlock.
        firstPacket_ = true;
        wake();
    }
}

// ---- Jitter and loss loop --------------------------------------------------------------------

void VideoWrapper::QosProc() {
    // The first loop idles until a packet has been filed, and `told` keeps its log line to one.
    bool told = false;
    while (!stopReceive_ && player_) {
        if (firstPacket_) break;
        if (!told) voeLog("wait start flag be true");
        told = true;
        waitFor(std::chrono::milliseconds(kQosTickMs), [this] { return stopReceive_ || firstPacket_; });
    }
    while (!stopReceive_ && player_) {
        // The next pass is timed from the start of this one. A pass that overruns is followed at
        // once by the next, and missed ticks are not made up.
        const platform::TimePoint passStart = platform::Clock::current()->now();
        const std::uint32_t now = media_now_ms();
        {
            platform::MutexLock lock(sessionMutex_);
            // pass can both feed the player and send resend requests, so it needs the session as
            // well as the window's lock.
            if (rtp_) window_.pass(now, delay_);
        }
        lastQosPassMs_ = now;
        ++qosPasses_;
        pauseUntil(passStart + std::chrono::milliseconds(kQosTickMs), stopReceive_);
    }
    voeLog("quit qos thread");
}

// ---- Register and heartbeat loop -------------------------------------------------------------

void VideoWrapper::HeartBeatProc() {
    // `next` grows by whole seconds from the start, so sending time does not shift the schedule.
    platform::TimePoint next = platform::Clock::current()->now();
    while (!stopHeartbeat_) {
        if (!registered_) SendRegister();
        {
            platform::MutexLock lock(sessionMutex_);
            const auto beat = media::buildVideoHeartbeat(heartbeatCounter_);
            sendRaw(beat.data(), beat.size());
        }
        ++heartbeatCounter_;
        for (int i = 0; i < kHeartbeatEvery; ++i) {
            // Registration is looked at every second, not just at each heartbeat, so a lost
            // register packet or a registration the relay has withdrawn is soon repeated.
            if (!registered_) SendRegister();
            next += videoSessionSecond();
            if (!pauseUntil(next, stopHeartbeat_)) return;
        }
    }
}

// ---- Statistics loop -------------------------------------------------------------------------

void VideoWrapper::StatisticsThreadFunc() {
    std::uint64_t pass = 0;
    platform::TimePoint next = platform::Clock::current()->now();
    while (!stopStatistics_) {
        const std::uint32_t now = media_now_ms();
        const auto probe = media::buildDelayProbe(probeId_, now);
        {
            // The send time is stored before the burst goes out; a fast echo would otherwise
            // arrive unknown and be dropped.
            platform::MutexLock lock(statisticsMutex_);
            probeTimes_[probeTimesUsed_ % probeTimes_.size()] = now;
            ++probeTimesUsed_;
        }
        {
            platform::MutexLock lock(sessionMutex_);
            // The probes of a burst share one send time, so a single ring entry recognises all
            // their echoes.
            for (int i = 0; i < kProbesPerPass && rtp_; ++i) sendRaw(probe.data(), probe.size());
        }
        const std::uint32_t elapsed = now - lastStatisticsMs_;
        // Exchanging with 0 reads and resets in one step, so bytes counted meanwhile fall into the
        // next pass and are not lost.
        const std::uint64_t sent = sentBytes_.exchange(0), received = receivedBytes_.exchange(0);
        // Bytes × 8000 / ms gives bits per second, and the shift divides by 1024: 128000 bytes in
        // 1000 ms give 1024000, shown as 1000. An elapsed time of 0 gives 0 instead of a division
        // by zero.
        sendKbps_ = elapsed ? static_cast<std::uint32_t>((sent * 8000 / elapsed) >> 10) : 0;
        receiveKbps_ = elapsed ? static_cast<std::uint32_t>((received * 8000 / elapsed) >> 10) : 0;
        voeLog("video send bitrate:%d kbps\n", static_cast<int>(sendKbps_.load()));
        voeLog(" video receive bitrate:%d kbps\n", static_cast<int>(receiveKbps_.load()));
        next += videoSessionSecond();
        if (!pauseUntil(next, stopStatistics_)) break;
        ++pass;
        BitrateStep step = BitrateStep::Keep;
        // Both probe counts gather over kAdaptEveryPasses passes and are cleared together below,
        // so the rate compares the same stretch of time.
        if (pass % kAdaptEveryPasses == 0) {
            platform::MutexLock lock(statisticsMutex_);
            if (ownProbesReturned_ == 0) voeLog("network is disconnected");
            voeLog("video tscnt:%d,direct video ts cnt:%d,delay:%d\n", static_cast<int>(ownProbesReturned_),
                   static_cast<int>(peerProbesEchoed_), static_cast<int>(delay_.load()));
            arrivalRate_ = arrivalRate(ownProbesReturned_, peerProbesEchoed_);
            if (gAdaptive) step = adaptStep(arrivalRate_, delay_);
            ownProbesReturned_ = 0;
            peerProbesEchoed_ = 0;
        }
        // The encoder's lock comes before the session's (SendNal): step outside ours.
        if (step != BitrateStep::Keep) codec_->ChangeBitrate(step == BitrateStep::Up);
        ++statisticsPasses_;
        // This is the time from the start of the pass, so the next elapsed time includes the wait,
        // during which bytes were counted too.
        lastStatisticsMs_ = now;
    }
    voeLog("quit StatisticsThreadFunc");
}

}  // namespace video
