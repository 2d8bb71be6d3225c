#pragma once
// The audio engine client: plain entry functions keyed by the call's conference id over a
// table of at most three audio engines, each one voice engine with one channel on the socket
// ICE negotiated. A relayed engine registers its channel with the media server, keeps it alive
// with heartbeats and leaves with a QuitConference packet.
//
// Threads: any. One process-wide lock guards the engine table and is held by every entry from
// its look-up to its return.
#include <cstdint>
#include <optional>
#include <string>

inline constexpr int kVoeMaxEngines = 3;

// The new engine's index 0..2 (relayed: only when already registered, else -1 with the engine
// in place and registering: VoeClient_Registered tells the two apart); -1 when the
// table is full, a text is over 255 bytes, or any step of the set-up fails (the engine is then
// torn down again: a call never starts without its audio).
int VoeClient_Register(int localPort, const char* localIp, int remotePort, const char* remoteIp,
                       const char* conferenceId, int channelId, const char* name, int relay, const char* rcode,
                       int reserved);
int VoeClient_Release(const char* conferenceId);
int VoeClient_FullDuplexSpeech(const char* conferenceId);
int VoeClient_Stop(const char* conferenceId);
int VoeClient_GetAudioLevel(const char* conferenceId);
int VoeClient_GetLocalBitrate(const char* conferenceId);
int VoeClient_GetRemoteBitrate(const char* conferenceId);
int VoeClient_NetworkDisconnected(const char* conferenceId);
// RTP packets the engine has received so far (silence included); -1 without engine.
long long VoeClient_GetReceivedPackets(const char* conferenceId);
// The engine's registration with the media server (relayed engines), 1 or 0; -1 without engine.
int VoeClient_Registered(const char* conferenceId);
// Waits (on the one clock, up to timeoutMs) until the relayed engine of the conference is
// registered: 1 once it is (at once for an engine that is not relayed), 0 on time-out, -1
// without engine or when the engine is released meanwhile. Holds no engine lock while waiting.
int VoeClient_WaitRegistered(const char* conferenceId, int timeoutMs);

// Recording what the user receives into a movie file in directory (the call recorder). 0 when
// the recording started; -1 while one runs (it goes on untouched), for a missing or empty
// directory, or when the file could not be made. Both take only the recorder lock.
int VoeClient_StartRecord(const char* directory);
// The full path of the recorded file; none when no recording was running or nothing reached
// the file.
std::optional<std::string> VoeClient_StopRecord();
