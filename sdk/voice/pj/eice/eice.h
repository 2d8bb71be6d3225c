#pragma once
// The conference ICE library: a plain function interface that finds a UDP path between the two
// parties of a call over the ICE layer (ice/IceStreamTransport.h). Inputs and outputs are JSON
// texts, socket descriptors and status codes (0 success, -1 failure).
//
// Threads: every function may be called from any thread. Each ICE object runs its callbacks and
// its negotiation timer on its own worker. The steal-socket table is process-wide, guarded by
// one lock. Texts handed out are copied whole with a terminator into the caller's buffer of
// `capacity` bytes; a text that does not fit is not copied and the call returns -1.
#include <functional>
#include <string>

struct eice;
typedef struct eice* eice_t;

// Log writer: level (1 failures, 3 progress, 4-5 details), text and its length.
typedef void (*eice_log_func)(int level, const char* data, int len);

int eice_init(void);
void eice_exit(void);
void eice_set_log_func(eice_log_func func);

int eice_new_caller(const char* config, char* content, int capacity, int* content_len, eice_t* out);
int eice_new_callee(const char* config, const char* caller_content, int caller_content_len, char* content,
                    int capacity, int* content_len, eice_t* out);
int eice_caller_start_nego(eice_t obj, const char* callee_content, int callee_content_len);
// -1 while the negotiation runs (nothing written); 0 with the result JSON written.
int eice_get_nego_result(eice_t obj, char* result, int capacity, int* result_len);
void eice_free(eice_t obj);

// Hands the table's socket bound to `port` over to the caller (who owns it from then on), or -1.
int eice_get_global_socket(int port);
void close_steal_sockets(void);

// Settings of this machine's network, read when an object is created:
// - the local addresses to bind, comma-separated IP literals ("" = every interface address);
// - the built-in STUN server address used to probe for an IPv6-only network;
// - the NAT64 synthesis of an IPv4 text (default: the system resolver, service "6718"), which
//   returns the IPv6 text or "" when there is none.
void eice_set_local_addresses(const char* addresses);
void eice_set_builtin_stun_server(const char* address);
void eice_set_nat64_resolver(std::function<std::string(const std::string& ipv4)> resolver);
