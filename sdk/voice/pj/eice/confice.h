#pragma once
// The relay part of an ICE object: one UDP channel per medium registered with the media relay
// server, ICE checks tunnelled through the server (wrapped in 0xF7 packets), then the caller's
// selection of the relay and the callee's acknowledgement on every channel. When every channel
// is selected the part ends with status 0 and its channel sockets carry the call's media to the
// relay server.
//
// States: 0 created, 1 registering, 2 every channel registered, 3 tunnelled checks running,
// 4 checks succeeded, 5 selection sent (caller), 99 final. Registration and selection are sent
// again every 200 ms for at most 4000 ms; then the part ends with -1.
//
// Threads: each part has its own worker thread for its sockets, its 200 ms timer and the
// tunnelled session; one mutex guards its state and every operation takes it. The completion
// callback runs on the worker (or on the thread of a kick or a cancel) with no lock of the part
// held; it may call the part's operations. Every time is read from the one clock
// (platform::Clock), so a manual clock drives the retransmissions and the time-outs.
// Datagrams count only when they come from the relay server's address.
#include <json/json.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ice/IceCandidate.h"
#include "ice/IceSession.h"

struct confice;

inline constexpr int kConficeStateCreated = 0;
inline constexpr int kConficeStateRegistering = 1;  // CONF_OP_REGING
inline constexpr int kConficeStateRegistered = 2;
inline constexpr int kConficeStateChecking = 3;
inline constexpr int kConficeStateChecked = 4;
inline constexpr int kConficeStateSelecting = 5;
inline constexpr int kConficeStateFinal = 99;
inline constexpr int kConficeTimeLimitMs = 4000;
inline constexpr int kConficeTimerMs = 200;
inline constexpr std::size_t kConficeTxBuffer = 1024;
inline constexpr std::size_t kConficeRxBuffer = 2048;

struct confice_config {
    int af = 0;    // AF_INET or AF_INET6
    int role = 1;  // 1 controlled (callee), 2 controlling (caller)
    std::string localUfrag, localPwd, remoteUfrag, remotePwd;
    ice::Timing timing;  // of the tunnelled session
    std::string name;    // sender of the log lines ("cice%p" when empty)
    // Log writer: level (1 failures, 3 progress, 4-5 details) and text.
    std::function<void(int level, const std::string& text)> log;
    // Address from text (NAT64 in an IPv6 network); identity when empty.
    std::function<std::string(const std::string& text)> addressText;
    // Completion: the new state as operation (2, 3, 4 and once 99) and a status.
    std::function<void(int op, int status)> complete;
};

// Creates the part from the own role's relay description ("conferenceId", "serverIp",
// "serverPort", "rcode", "sessionId", "channelId", "vchannelId"). 0, or -1 with nothing made.
int confice_create(const Json::Value& description, confice_config config, confice** out);
// 0; -1 when already kicked.
int confice_kick_reg(confice* c);
// 0; -1 in state 5 or later.
int confice_kick_select_relay(confice* c);
// 0; -1 when already final.
int confice_cancel(confice* c);
// Appends one relay pair per channel; -1 unless final with status 0.
int confice_get_relay_pairs(confice* c, Json::Value& pairs);
// Hands each channel's socket over (it stays open when the part is destroyed), in channel
// order; -1 unless final with status 0.
int confice_get_sockets(confice* c, std::vector<int>& sockets);
void confice_destroy(confice* c);

// Takes a datagram on a channel (from 1) as if it came from the relay server, as the receive
// path does (tests and fuzzing reach the packet readers through it).
void confice_feed(confice* c, int channel, const std::uint8_t* data, std::size_t size);

int confice_state(confice* c);
// The final status (meaningful in state 99).
int confice_status(confice* c);
int confice_channel_count(confice* c);
// The bound local port of a channel (from 1), or 0.
int confice_local_port(confice* c, int channel);
