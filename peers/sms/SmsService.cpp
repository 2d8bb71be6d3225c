/*
 * Runs the SMS program as a child process and turns calls on the object into HTTP requests to its
 * control endpoints. Starting hands over the key as an argument and the secret through stdin;
 * after that the outbox, the request log and the faults live in the child, so a read is a fresh
 * fetch. One mutex covers starting, stopping and the control calls, and is held until the answer
 * arrives.
 */
#include "peers/sms/SmsService.h"

#include <mutex>
#include <vector>

#include "peers/messaging/LoopbackSocket.h"
#include "peers/messaging/PeerProgram.h"

namespace peers {
namespace fs = std::filesystem;

struct SmsService::Impl {
    SmsServiceOptions options;
    mutable std::mutex mutex;
    PeerProgram program{"the SMS service", "sms.log"};
    std::string lastError;

    bool fail(std::string why) {
        lastError = std::move(why);
        return false;
    }

    std::optional<HttpAnswer> control(const std::string& method, const std::string& path,
                                      const std::string& body) const {
        return program.control(method, path, body);
    }
};

SmsService::SmsService(SmsServiceOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

SmsService::~SmsService() { stop(); }

bool SmsService::start() {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    // Checked up front because the program exits at once when either is empty.
    if (s.options.appKey.empty() || s.options.appSecret.empty()) return s.fail("the SMS service needs a key and secret");
    const fs::path program = s.options.program.empty() ? PeerProgram::programBeside("TESSAVO_SMS", "tessavo-sms")
                                                       : s.options.program;
    // The program needs no file path, so the callback's argument goes unused.
    const auto arguments = [&](const fs::path&) {
        return std::vector<std::string>{"--app-key", s.options.appKey, "--code-lifetime",
                                        std::to_string(s.options.codeLifetimeSeconds)};
    };
    // The application's secret follows the control secret on stdin.
    if (s.program.start(program, "tessavo-sms", arguments, s.options.appSecret + "\n", s.options.startTimeout))
        return true;
    return s.fail(s.program.lastError());
}

void SmsService::stop() {
    std::lock_guard lock(impl_->mutex);
    impl_->program.stop();
}

bool SmsService::isRunning() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->program.isRunning();
}

int SmsService::port() const { return impl_->program.port(); }

std::string SmsService::serviceRoot() const { return "http://127.0.0.1:" + std::to_string(impl_->program.port()) + "/"; }

platform::Value SmsService::outbox() const {
    std::lock_guard lock(impl_->mutex);
    const auto answer = impl_->control("GET", "/peer/outbox", "");
    // No answer and an empty outbox look the same to the caller: both give an empty array.
    if (!answer || answer->status != 200) return platform::Value::array();
    return platform::parseJSON(answer->body).value_or(platform::Value::array());
}

// Takes no lock itself: outbox() locks the mutex, which is not recursive. The scan keeps
// overwriting its result, so the latest match wins; zones are not compared, so a number used in
// two zones yields whichever code was sent last.
std::string SmsService::lastCode(const std::string& phone) const {
    std::string code;
    for (const auto& sent : outbox())
        if (sent.value("phone", "") == phone) code = sent.value("code", "");
    return code;
}

platform::Value SmsService::requests() const {
    std::lock_guard lock(impl_->mutex);
    const auto answer = impl_->control("GET", "/peer/requests", "");
    if (!answer || answer->status != 200) return platform::Value::array();
    return platform::parseJSON(answer->body).value_or(platform::Value::array());
}

void SmsService::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->control("DELETE", "/peer/requests", "");
}

bool SmsService::setFault(const std::string& route, int status) {
    std::lock_guard lock(impl_->mutex);
    const platform::Value body{{"route", route}, {"status", status}};
    const auto answer = impl_->control("PUT", "/peer/faults", platform::toJSONString(body));
    // False means the child did not confirm the change, so the fault may not be in force.
    return answer && answer->status == 200;
}

bool SmsService::clearFaults() {
    std::lock_guard lock(impl_->mutex);
    const auto answer = impl_->control("DELETE", "/peer/faults", "");
    return answer && answer->status == 200;
}

const std::string& SmsService::lastError() const { return impl_->lastError; }

}  // namespace peers
