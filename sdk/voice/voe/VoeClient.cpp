/*
 * Keeps a fixed table of voice engines, each found by its conference id, behind plain functions.
 * Registering first releases an engine with the same id, then builds a new one through setUp and,
 * for a relayed call, starts a thread that sends heartbeats and repeats the register packet while
 * no registration is in force. Entries that work on an engine look it up and use it under
 * gTableMutex. Teardown also runs under that lock and joins the heartbeat thread, so neither that
 * thread nor the engine callbacks may take it. Waiting for a registration uses a separately shared
 * state and leaves the table free.
 */
#include "voice/voe/VoeClient.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Mutex.h"
#include "platform/dispatch/ClockWait.h"
#include "voice/media/MediaControlPacket.h"
#include "voice/voe/CallRecorder.h"
#include "voice/voe/VoeLog.h"
#include "voice/voe/VoiceChannelTransport.h"
#include "voice/voe/VoiceEngine.h"

using voe::voeLog;

namespace {

// Longest conference id or rcode accepted, in bytes without the terminating zero: 255 passes, 256
// is refused.
constexpr std::size_t kMaxText = 255;
constexpr int kHeartbeatEvery = 10;  // seconds between heartbeats

// A relayed engine's registration, shared with those waiting for it: it outlives the engine.
struct Registration {
    std::mutex mutex;
    std::condition_variable changed;
    // Atomic so that the heartbeat thread can read it without the mutex; writes still take the
    // mutex, so that a waiter cannot miss a change between its check and its sleep.
    std::atomic<int> registered{0};
    bool released = false;  // guarded by mutex

    void set(int value) {
        std::lock_guard lock(mutex);
        registered = value;
        changed.notify_all();
    }
    void release() {
        // Tells waiters that the engine is going, so they give up at once instead of sitting out
        // their timeout.
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// One table entry. It must stay at one address for its whole life, because the callbacks' context
// and the heartbeat thread hold plain pointers to it; the table therefore moves the owning pointer
// and not the object.
struct VoeEngine {
    std::unique_ptr<voe::VoiceEngine> engine;
    std::unique_ptr<voe::VoiceChannelTransport> transport;
    int channel = -1;
    std::string conferenceId;
    std::uint32_t channelId = 0;
    std::string rcode;
    bool relay = false;
    const std::shared_ptr<Registration> registration = std::make_shared<Registration>();
    // A short name for the value inside the shared state, so registration must be declared before
    // it.
    std::atomic<int>& registered = registration->registered;
    std::atomic<int> floorHeld{0}, floorReleased{0};
    const std::uint32_t floorRequestSequence = 0xFFFFFFFF;
    const std::uint32_t floorQuitSequence = 0xFFFFFFFF;
    std::atomic<std::uint32_t> controlCounter{0};
    std::atomic<std::uint32_t> heartbeatCounter{0};
    std::atomic<bool> stop{false};
    std::mutex stopMutex;
    std::condition_variable stopCv;
    std::thread heartbeat;
    voe::VoeControlCallbacks callbacks;
};

platform::Mutex gTableMutex;
std::unique_ptr<VoeEngine> gEngines[kVoeMaxEngines] GUARDED_BY(gTableMutex);

// Answers the slot of the first engine with this id. A null id and an unknown one both answer
// kVoeMaxEngines, which is one past the last slot, so callers must test the result before
// indexing.
int findEngine(const char* conferenceId) REQUIRES(gTableMutex) {
    if (!conferenceId) return kVoeMaxEngines;
    for (int i = 0; i < kVoeMaxEngines; ++i) {
        if (!gEngines[i]) continue;
        voeLog("conferenceId:%s,global_engine[%d]->get_conferenceid():%s\n", conferenceId, i,
               gEngines[i]->conferenceId.c_str());
        if (gEngines[i]->conferenceId == conferenceId) return i;
    }
    return kVoeMaxEngines;
}

int sendControl(VoeEngine& e, const std::vector<std::uint8_t>& packet) {
    return e.engine->SendChannelPacket(e.channel, packet.data(), packet.size());
}

void sendRegPacket(VoeEngine& e) {
    voeLog("to send register packet");
    auto packet = media::buildRegisterPacket(e.controlCounter, e.conferenceId, e.channelId, e.rcode);
    if (!packet) {
        voeLog("malloc buf for sendRegPacket failed ");
        return;
    }
    const int sent = sendControl(e, *packet);
    voeLog("sendRegPacket send_size:%d,data_len:%d\n", sent, static_cast<int>(packet->size()));
}

// Sent once, and the result is only logged: a failed send does not hold up the release.
void sendQuitConference(VoeEngine& e) {
    voeLog("to send QuitConference packet");
    auto packet = media::buildQuitConferencePacket(e.controlCounter, e.conferenceId, e.channelId, e.rcode);
    if (!packet) {
        voeLog("malloc buf for QuitConference failed ");
        return;
    }
    const int sent = sendControl(e, *packet);
    voeLog("QuitConference send_size:%d,data_len:%d\n", sent, static_cast<int>(packet->size()));
    ++e.controlCounter;
}

// One second on the one clock, cut short by the stop flag. False once stopped.
bool pause(VoeEngine& e) {
    // The stop flag is checked before sleeping as well as on waking, so a stop that came earlier
    // ends the pause without a wait.
    platform::waitWithClock(e.stopMutex, e.stopCv, platform::seconds(1), [&] { return e.stop.load(); });
    return !e.stop;
}

// Each outer pass sends one heartbeat and then makes ten pauses of a second, so heartbeats are
// about ten seconds apart. Before each pause a register packet goes out while the engine is
// unregistered, so registration is retried about once a second, and resumes by itself when
// onServerLost sets the state back to 0.
void heartbeatProc(VoeEngine& e) {
    if (e.stop) return;
    if (!e.registered) sendRegPacket(e);
    while (true) {
        const auto beat = media::buildAudioHeartbeat(e.heartbeatCounter);
        const int sent = e.engine->SendChannelPacket(e.channel, beat.data(), beat.size());
        ++e.heartbeatCounter;
        voeLog("send_size:%d,data_len:%d\n", sent, static_cast<int>(beat.size()));
        if (e.stop) return;
        for (int i = 0; i < kHeartbeatEvery; ++i) {
            if (!e.registered) sendRegPacket(e);
            if (e.stop || !pause(e)) return;
        }
    }
}

// Takes down an engine in any state of set-up, since a failed registration ends here too. The
// order matters: waiters are woken first, the quit packet leaves while the transport still exists,
// and the heartbeat thread is joined before the engine it sends through is destroyed.
void releaseEngine(VoeEngine& e) {
    e.registration->release();
    if (e.relay && e.engine && e.channel >= 0) sendQuitConference(e);
    if (e.heartbeat.joinable()) {
        voeLog("to stop Heart Beat thread");
        {
            std::lock_guard lock(e.stopMutex);
            // Set under stopMutex so that the change cannot fall between the thread's check of the
            // flag and its sleep; the notification would then be lost and the join would last
            // until the pause ran out.
            e.stop = true;
            e.stopCv.notify_all();
        }
        e.heartbeat.join();
        voeLog("have stopped Heart Beat thread");
    }
    if (!e.engine) return;
    if (e.channel >= 0) {
        // The stop calls are made inside the arguments of the log calls, so removing these log
        // lines would also remove the stops.
        voeLog("VoeBase_StopSend channel:%d,ret value:%d\n", e.channel, e.engine->StopSend(e.channel));
        voeLog("VoeBase_StopPlayout channel:%d,ret value:%d\n", e.channel, e.engine->StopPlayout(e.channel));
        voeLog("VoeBase_StopListen channel:%d,ret value:%d\n", e.channel, e.engine->StopReceive(e.channel));
    }
    e.transport.reset();  // closes the sockets before the channel goes
    if (e.channel >= 0) e.engine->DeleteChannel(e.channel);
    e.engine->Terminate();
    e.engine.reset();
}

// Takes the first codec whose name starts with lower-case "opus" and makes it the send codec. The
// search ends there even if setting it fails; no match, or a codec that cannot be read, also
// answers false.
bool chooseOpus(VoeEngine& e) {
    const int count = e.engine->NumOfCodecs();
    voeLog("total audio codec nums:%d", count);
    voe::CodecInst codec;
    for (int i = 0; i < count; ++i) {
        if (e.engine->GetCodec(i, codec) != 0) return false;
        voeLog("codec[%d]:%s", i, codec.plname.c_str());
        if (codec.plname.compare(0, 4, "opus") == 0) {
            voeLog("find opus at index:%d\n", i);
            const int rc = e.engine->SetSendCodec(e.channel, codec);
            voeLog("set codec:%s for channel,%d,retVal:%d\n", codec.plname.c_str(), e.channel, rc);
            return rc == 0;
        }
    }
    return false;
}

// The set-up steps of a registration; false at the first that fails.
bool setUp(VoeEngine& e, int localPort, const char* localIp, int remotePort, const char* remoteIp) {
    // Nothing is undone here on failure. Members are filled in step by step, and the caller passes
    // the half-built engine to releaseEngine, which skips what was not made.
    e.engine = std::make_unique<voe::VoiceEngine>();
    voeLog("create voeEngine ok");
    if (e.engine->Init() != 0) return voeLog("VoeBase_Init failed"), false;
    e.engine->SetAgcStatus(true, 4);
    // The engine is given a pointer to the callbacks, so they must be filled in before this and
    // live as long as the channel.
    e.channel = e.engine->CreateChannel(&e.callbacks, e.relay);
    voeLog("create channel:%d\n", e.channel);
    if (e.channel < 0) return false;
    e.transport = std::make_unique<voe::VoiceChannelTransport>(*e.engine, e.channel);
    const int dest = e.transport->SetSendDestination(remoteIp, static_cast<std::uint16_t>(remotePort));
    voeLog("dest  channel:%d,port:%d,ip:%s,ret value:%d\n", e.channel, remotePort, remoteIp ? remoteIp : "", dest);
    if (dest != 0) return voeLog("VoeBase_SetSendDestination failed"), false;
    if (!chooseOpus(e)) return false;
    if (e.engine->SetVADStatus(e.channel, true, 2) != 0) return false;
    if (e.engine->StartPlayout(e.channel) != 0) return voeLog("VoeBase_StartPlayout failed"), false;
    voeLog("local port = %d in VoeBase_SetLocalReceiver", localPort);
    if (e.transport->SetLocalReceiver(static_cast<std::uint16_t>(localPort), localIp) != 0)
        return voeLog("VoeBase_SetLocalReceiver failed"), false;
    if (e.engine->StartReceive(e.channel) != 0) return voeLog("VoeBase_StartListen failed"), false;
    return true;
}

// Keeps the later casts to 16 bits exact; without it 70000 would become port 4464. Port 0 is
// refused too.
bool validPort(int port) { return port > 0 && port <= 65535; }

}  // namespace

int VoeClient_Release(const char* conferenceId) {
    std::unique_ptr<VoeEngine> engine;
    {
        platform::MutexLock lock(gTableMutex);
        voeLog("aaaaaaaaa to find voe engine conferenceId:%s ,in VoeClient_Release", conferenceId ? conferenceId : "");
        const int index = findEngine(conferenceId);
        voeLog("conferenceId:%s,voe engine index:%d in VoeClient_Release", conferenceId ? conferenceId : "", index);
        if (index >= kVoeMaxEngines) {
            voeLog("error:index  is Overlow in VoeClient_Release");
            return -1;
        }
        // Moving the pointer out empties the slot, so a later registration can use it again.
        engine = std::move(gEngines[index]);
        // The teardown waits for the heartbeat and the socket worker: it runs under the lock
        // as every entry does, so no other entry sees a half-released engine.
        releaseEngine(*engine);
    }
    voeLog("aaaaaaaaa quit VoeClient_Release");
    return 0;
}

int VoeClient_Register(int localPort, const char* localIp, int remotePort, const char* remoteIp,
                       const char* conferenceId, int channelId, const char*, int relay, const char* rcode, int) {
    if (!conferenceId || !remoteIp) return -1;
    if (std::strlen(conferenceId) > kMaxText || (rcode && std::strlen(rcode) > kMaxText)) return -1;
    if (!validPort(localPort) || !validPort(remotePort)) return -1;
    // Replaces an earlier engine of the same conference; its result is ignored because having none
    // is fine. It takes gTableMutex itself, so it must come before the lock below.
    VoeClient_Release(conferenceId);
    platform::MutexLock lock(gTableMutex);
    int index = 0;
    while (index < kVoeMaxEngines && gEngines[index]) ++index;
    voeLog("aaaaaaa local_port:%d,local_ip:%s,remote_ip:%s,remote port:%d\n", localPort, localIp ? localIp : "",
           remoteIp, remotePort);
    if (index == kVoeMaxEngines) {
        voeLog("no empty voe engine in global_engine");
        return -1;
    }
    auto e = std::make_unique<VoeEngine>();
    e->conferenceId = conferenceId;
    e->channelId = static_cast<std::uint32_t>(channelId);
    e->rcode = rcode ? rcode : "";
    e->relay = relay != 0;
    // The object's address does not change when e is moved into the table further down, so this
    // context stays valid.
    e->callbacks.context = e.get();
    // The callbacks touch only the engine's atomics and its Registration. Taking gTableMutex in
    // one of them could deadlock with a release, which holds it while waiting for the socket
    // worker.
    e->callbacks.onRegisterOk = [](void* c) {
        voeLog("register ok");
        static_cast<VoeEngine*>(c)->registration->set(1);
    };
    e->callbacks.onServerLost = [](void* c) { static_cast<VoeEngine*>(c)->registration->set(0); };
    e->callbacks.onFloorAck = [](void* c, std::uint32_t seq) {
        auto* engine = static_cast<VoeEngine*>(c);
        if (seq == engine->floorRequestSequence) {
            voeLog("get huaquan ok,seq:%d", static_cast<int>(seq));
            engine->floorHeld = 1;
            engine->floorReleased = 0;
        } else if (seq == engine->floorQuitSequence) {
            voeLog("quit huaquan ok,seq:%d", static_cast<int>(seq));
            engine->floorHeld = 0;
            engine->floorReleased = 1;
        }
    };
    e->callbacks.onFloorReleased = [](void* c) { static_cast<VoeEngine*>(c)->floorReleased = 1; };
    if (!setUp(*e, localPort, localIp, remotePort, remoteIp)) {
        // The engine is not in the table yet, so it has to be torn down here, while the callbacks'
        // context still exists.
        releaseEngine(*e);
        return -1;
    }
    int result = index;
    if (e->relay) {
        VoeEngine* raw = e.get();
        e->heartbeat = std::thread([raw] { heartbeatProc(*raw); });
        // The thread has only just started, so -1 here means no acknowledgement has come yet. The
        // engine goes into the table all the same and keeps trying; VoeClient_WaitRegistered can
        // wait for the outcome. A call without relay answers its slot index at once.
        result = e->registered ? index : -1;
    }
    voeLog("aaaaaaaa conferenceId:%s,channelId:%d,voe engine index:%d in VoeClient_Register\n", conferenceId, channelId,
           index);
    gEngines[index] = std::move(e);
    return result;
}

namespace {

// Runs `call` on the engine of the conference under the table lock, or answers `missing`.
template <class Call>
int withEngine(const char* conferenceId, const char* entry, int missing, Call call) {
    // Held during the call as well as the lookup, so the engine cannot be released while in use.
    // The call must not enter another function that takes this lock.
    platform::MutexLock lock(gTableMutex);
    const int index = findEngine(conferenceId);
    if (index >= kVoeMaxEngines) {
        voeLog("error:index  is Overlow in %s", entry);
        return missing;
    }
    return call(*gEngines[index]);
}

}  // namespace

// Answers 1 when sending started, 0 when the engine refused and -1 when the conference has no
// engine.
int VoeClient_FullDuplexSpeech(const char* conferenceId) {
    return withEngine(conferenceId, "VoeClient_FullDuplexSpeech", -1, [](VoeEngine& e) {
        const int rc = e.engine->StartSend(e.channel);
        if (rc == 0) voeLog("VoeClient_FullDuplexSpeech success");
        if (rc < 0) voeLog("VoeBase_StartSend failed");
        return rc == 0 ? 1 : 0;
    });
}

// Stops only the sending; the engine stays registered and keeps playing and receiving until it is
// released.
int VoeClient_Stop(const char* conferenceId) {
    return withEngine(conferenceId, "VoeClient_Stop", -1, [](VoeEngine& e) {
        e.engine->StopSend(e.channel);
        return 0;
    });
}

int VoeClient_GetAudioLevel(const char* conferenceId) {
    return withEngine(conferenceId, "VoeClient_GetAudioLevel", -1,
                      [](VoeEngine& e) { return e.engine->GetSpeechInputLevel(); });
}

int VoeClient_GetLocalBitrate(const char* conferenceId) {
    return withEngine(conferenceId, "VoeClient_GetLocalBitrate", -1,
                      [](VoeEngine& e) { return e.engine->GetSendBitrate(e.channel); });
}

int VoeClient_GetRemoteBitrate(const char* conferenceId) {
    return withEngine(conferenceId, "VoeClient_GetRemoteBitrate", -1,
                      [](VoeEngine& e) { return e.engine->GetBitrate(e.channel); });
}

// An unknown conference answers 1 here, where the neighbouring entries answer -1.
int VoeClient_NetworkDisconnected(const char* conferenceId) {
    return withEngine(conferenceId, "VoeClient_NetworkDisconnected", 1, [](VoeEngine& e) {
        return e.engine ? e.engine->NetworkDisconnected(e.channel) : 0;
    });
}

// Does its own lookup because withEngine answers an int, which could cut off a large packet count.
long long VoeClient_GetReceivedPackets(const char* conferenceId) {
    platform::MutexLock lock(gTableMutex);
    const int index = findEngine(conferenceId);
    if (index >= kVoeMaxEngines) return -1;
    return gEngines[index]->engine->ReceivedPackets(gEngines[index]->channel);
}

int VoeClient_Registered(const char* conferenceId) {
    return withEngine(conferenceId, "VoeClient_Registered", -1, [](VoeEngine& e) { return e.registered.load(); });
}

// Answers 1 when registered, 0 on timeout and -1 when the conference is unknown or released during
// the wait. A conference without relay has nothing to wait for and answers 1 at once.
int VoeClient_WaitRegistered(const char* conferenceId, int timeoutMs) {
    std::shared_ptr<Registration> registration;
    const int found = withEngine(conferenceId, "VoeClient_WaitRegistered", -1, [&](VoeEngine& e) {
        if (!e.relay) return 1;
        // Copying the shared pointer keeps the state alive after the table lock is gone. The wait
        // below therefore holds up no other entry, and a release can go ahead and wake it.
        registration = e.registration;
        return 0;
    });
    if (!registration) return found;
    bool released = false;
    const bool done = platform::waitWithClock(registration->mutex, registration->changed,
                                              std::chrono::milliseconds(std::max(timeoutMs, 0)), [&] {
                                                  // Noted here because this runs with the mutex held.
                                                  // Release is tested first afterwards, so an engine
                                                  // that was registered and then released answers -1.
                                                  // A negative timeout counts as 0 and just checks the
                                                  // present state.
                                                  released = registration->released;
                                                  return released || registration->registered.load() == 1;
                                              });
    if (released) return -1;
    return done ? 1 : 0;
}

int VoeClient_StartRecord(const char* directory) { return voe::startRecording(directory); }

std::optional<std::string> VoeClient_StopRecord() { return voe::stopRecording(); }
