#pragma once
// The text-message verification service: our own program (tessavo-sms) per instance, on a
// free loopback port. It serves the client's zone list, sends a four-digit code by text
// message or by voice call, checks a code for the client, and redeems a code for the app
// server (with the application's secret). What it "sent" lands in its outbox, which a test
// reads as a person reads their phone.
//
// Answers are JSON {"status": N, ...}; 200 is success, any other status is one of the
// service's error codes (kError* below).
//
// The program runs as a child process tied to this object through its stdin: it ends when
// stop() runs or when this process dies.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/Value.h"

namespace peers {

struct SmsServiceOptions {
    std::string appKey;
    std::string appSecret;
    // Seconds a code stays good.
    int codeLifetimeSeconds = 600;
    // The program; empty = the environment's TESSAVO_SMS, else beside this program.
    std::filesystem::path program;
    std::chrono::milliseconds startTimeout{20000};
};

class SmsService {
public:
    // The service's error codes.
    static constexpr int kErrorUnknownAppKey = 405;
    static constexpr int kErrorMissingPhone = 456;
    static constexpr int kErrorPhoneFormat = 457;
    static constexpr int kErrorMissingCode = 466;
    static constexpr int kErrorTooManyTries = 467;
    static constexpr int kErrorWrongCode = 468;
    static constexpr int kErrorStaleCode = 469;
    static constexpr int kErrorTooManyCodes = 477;
    static constexpr int kErrorService = 500;
    // Wrong tries after which a code is void; codes one phone may get per run.
    static constexpr int kMaxTries = 5;
    static constexpr int kMaxCodesPerPhone = 20;

    explicit SmsService(SmsServiceOptions options);
    ~SmsService();
    SmsService(const SmsService&) = delete;
    SmsService& operator=(const SmsService&) = delete;

    bool start();
    void stop();
    bool isRunning() const;

    int port() const;
    // "http://127.0.0.1:PORT/".
    std::string serviceRoot() const;

    // Every code sent, in order: {"phone", "zone", "method" ("text" or "voice"), "code"}.
    platform::Value outbox() const;
    // The last code sent to the phone, "" when none.
    std::string lastCode(const std::string& phone) const;
    // Every request in arrival order: {"method", "path", "body"}.
    platform::Value requests() const;
    void clearRequests();
    // From now on the route ("zones", "code", "verify" or "redeem") answers with this error
    // status; 0 answers normally again.
    bool setFault(const std::string& route, int status);
    bool clearFaults();

    const std::string& lastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace peers
