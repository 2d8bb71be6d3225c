/*
 * Runs the app server as a child process and turns calls on the object into requests to its /peer/
 * control paths. Impl holds the options, the PeerProgram that starts, stops and reaches the child,
 * the last error and one mutex. A method either locks the mutex and calls control(), or leaves
 * both to accepted(). Setters compare the answer's status with the one they expect; getters return
 * the parsed body, or an empty value when there is no usable answer. Only start(), createMember()
 * and setAvatar() leave a reason in lastError.
 */
#include "peers/appserver/AppServer.h"

#include <mutex>
#include <vector>

#include "peers/appserver/RequestSignature.h"
#include "peers/messaging/LoopbackSocket.h"
#include "peers/messaging/PeerProgram.h"

namespace peers {
namespace fs = std::filesystem;

// The mutex is mutable so that const getters can lock it. It is not recursive: code that already
// holds it must call control(), because accepted() would lock it a second time.
struct AppServer::Impl {
    AppServerOptions options;
    mutable std::mutex mutex;
    PeerProgram program{"the app server", "appserver.log"};
    std::string lastError;

    // Returns false so that a caller can record the reason and give up in one statement. Its
    // callers hold the mutex.
    bool fail(std::string why) {
        lastError = std::move(why);
        return false;
    }

    // Takes no lock itself; the caller must hold the mutex. An empty result means that no answer
    // came, as opposed to an answer with an error status.
    std::optional<HttpAnswer> control(const std::string& method, const std::string& path,
                                      const std::string& body) const {
        return program.control(method, path, body);
    }

    // Whether the control request was answered 200.
    bool accepted(const std::string& method, const std::string& path, const std::string& body) const {
        // Held until the answer is in, so control requests go out one at a time and stop() waits
        // for a running one.
        std::lock_guard lock(mutex);
        const auto answer = control(method, path, body);
        return answer && answer->status == 200;
    }

    // Builds the command line, flag and value as separate entries. With the default options it has
    // eight entries, ending in "--window", "300", "--latest-version", "1.0.0". The messaging admin
    // secret is not among them; start() passes it another way.
    std::vector<std::string> arguments(const fs::path& folder) const {
        std::vector<std::string> args = {"--folder", folder.string(), "--settings", options.settingsFile.string(),
                                         "--window", std::to_string(options.signatureWindowSeconds),
                                         "--latest-version", options.latestVersion};
        // An empty URL leaves the flag out altogether instead of passing an empty value.
        if (!options.messagingRestURL.empty()) {
            args.push_back("--messaging-rest");
            args.push_back(options.messagingRestURL);
        }
        if (!options.smsServiceURL.empty()) {
            args.push_back("--sms");
            args.push_back(options.smsServiceURL);
        }
        return args;
    }
};

// Only stores the options; no process exists until start() is called.
AppServer::AppServer(AppServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

// Ends the child before Impl and its PeerProgram are destroyed.
AppServer::~AppServer() { stop(); }

// The arguments are built in a callback because they contain the folder, which PeerProgram hands
// over only while starting. The newline ends the secret's line on stdin, so an empty secret still
// sends an empty line.
bool AppServer::start() {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    const fs::path program =
        s.options.program.empty() ? PeerProgram::programBeside("TESSAVO_APPSERVER", "tessavo-appserver") : s.options.program;
    // The messaging admin secret follows the control secret on stdin.
    if (s.program.start(program, "tessavo-appserver", [&](const fs::path& folder) { return s.arguments(folder); },
                        s.options.messagingAdminSecret + "\n", s.options.startTimeout))
        return true;
    // Copies the program's reason, so that callers find start failures in the same place as those
    // of createMember() and setAvatar().
    return s.fail(s.program.lastError());
}

void AppServer::stop() {
    std::lock_guard lock(impl_->mutex);
    impl_->program.stop();
}

bool AppServer::isRunning() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->program.isRunning();
}

int AppServer::port() const { return impl_->program.port(); }

std::string AppServer::serverRoot() const { return "http://127.0.0.1:" + std::to_string(impl_->program.port()) + "/"; }

// The nickname is a Value so that "no nickname" can travel as JSON null, distinct from an empty
// string.
bool AppServer::createMember(const std::string& username, const std::string& password, const std::string& storeId,
                             const platform::Value& nickname, bool isStore, const std::string& inviter) {
    std::lock_guard lock(impl_->mutex);
    const platform::Value body{{"username", username}, {"password", password}, {"storeid", storeId},
                               {"nickname", nickname}, {"is_store", isStore}, {"inviter", inviter}};
    const auto answer = impl_->control("POST", "/peer/members", platform::toJSONString(body));
    // Creation is answered with 201, unlike the other control requests, where 200 is expected. The
    // reason kept is the server's own body, or "no answer" when none came.
    if (!answer || answer->status != 201)
        return impl_->fail("createMember " + username + ": " + (answer ? answer->body : "no answer"));
    return true;
}

// An unknown member, a failed request and a body that does not parse all give the same null, so
// null alone does not prove that the name is free.
platform::Value AppServer::member(const std::string& username) const {
    std::lock_guard lock(impl_->mutex);
    const auto answer = impl_->control("GET", "/peer/members/" + username, "");
    if (!answer || answer->status != 200) return platform::Value();
    return platform::parseJSON(answer->body).value_or(platform::Value());
}

bool AppServer::setAvatar(const std::string& username, const std::string& fileName) {
    std::lock_guard lock(impl_->mutex);
    const platform::Value body{{"username", username}, {"avatar", fileName}};
    const auto answer = impl_->control("PUT", "/peer/avatars", platform::toJSONString(body));
    if (!answer || answer->status != 200)
        return impl_->fail("setAvatar " + username + ": " + (answer ? answer->body : "no answer"));
    return true;
}

// Falls back to an empty array rather than null, so callers can loop over the result directly. An
// empty array can therefore also mean that the server did not answer.
platform::Value AppServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    const auto answer = impl_->control("GET", "/peer/requests", "");
    if (!answer || answer->status != 200) return platform::Value::array();
    return platform::parseJSON(answer->body).value_or(platform::Value::array());
}

// The answer is dropped, so a failure here goes unreported.
void AppServer::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->control("DELETE", "/peer/requests", "");
}

// A failure shows only in the return value; lastError() still holds whatever an earlier call left
// there.
bool AppServer::setFault(const std::string& act, const std::string& op, const std::string& mode) {
    std::lock_guard lock(impl_->mutex);
    const platform::Value body{{"act", act}, {"op", op}, {"mode", mode}};
    const auto answer = impl_->control("PUT", "/peer/faults", platform::toJSONString(body));
    return answer && answer->status == 200;
}

bool AppServer::setInvitation(const std::string& storeId, bool open, const std::string& errorText) {
    std::lock_guard lock(impl_->mutex);
    const platform::Value body{{"storeid", storeId}, {"open", open}, {"errorText", errorText}};
    const auto answer = impl_->control("PUT", "/peer/invitation", platform::toJSONString(body));
    return answer && answer->status == 200;
}

// Changes the running server only. options.latestVersion stays as it was, so a later start()
// passes that value again.
bool AppServer::setLatestVersion(const std::string& version) {
    std::lock_guard lock(impl_->mutex);
    const platform::Value body{{"versionname", version}};
    const auto answer = impl_->control("PUT", "/peer/version", platform::toJSONString(body));
    return answer && answer->status == 200;
}

// Uses the path of setFault() with DELETE and names no act or op, so it is not limited to one
// fault. There is no lock here because accepted() takes it.
bool AppServer::clearFaults() {
    return impl_->accepted("DELETE", "/peer/faults", "");
}

// Returns a reference into Impl: it is valid only as long as this object, and its text changes
// with the next recorded failure. Success does not clear it, so read it only after a call that
// failed.
const std::string& AppServer::lastError() const { return impl_->lastError; }

}  // namespace peers

namespace peers {

bool AppServer::setMemberState(const platform::Value& state) {
    return impl_->accepted("PUT", "/peer/member-state", platform::toJSONString(state));
}

platform::Value AppServer::memberRecord(const std::string& username) const {
    std::lock_guard lock(impl_->mutex);
    const auto answer = impl_->control("GET", "/peer/member-record/" + username, "");
    if (!answer || answer->status != 200) return platform::Value();
    return platform::parseJSON(answer->body).value_or(platform::Value());
}

// Does not go through accepted(), which would drop the body: the caller needs the ids the server
// made for the new posts and comments.
platform::Value AppServer::setCircle(const platform::Value& setUp) {
    std::lock_guard lock(impl_->mutex);
    const auto answer = impl_->control("PUT", "/peer/circle", platform::toJSONString(setUp));
    if (!answer || answer->status != 200) return platform::Value();
    return platform::parseJSON(answer->body).value_or(platform::Value());
}

platform::Value AppServer::circleRecord() const {
    std::lock_guard lock(impl_->mutex);
    const auto answer = impl_->control("GET", "/peer/circle", "");
    if (!answer || answer->status != 200) return platform::Value();
    return platform::parseJSON(answer->body).value_or(platform::Value());
}

bool AppServer::setPhoneState(const platform::Value& state) {
    return impl_->accepted("PUT", "/peer/phone-state", platform::toJSONString(state));
}

// The picture is sent as the raw body, not as JSON, since its bytes need not be valid text. The
// name becomes the end of the control path.
bool AppServer::putPhonePicture(const std::string& name, const std::string& bytes) {
    return impl_->accepted("PUT", "/peer/phone-picture/" + name, bytes);
}

bool AppServer::setPlatformState(const platform::Value& state) {
    return impl_->accepted("PUT", "/peer/platform-state", platform::toJSONString(state));
}

bool AppServer::putPlatformPicture(const std::string& name, const std::string& bytes) {
    return impl_->accepted("PUT", "/peer/platform-picture/" + name, bytes);
}

platform::Value AppServer::nearbyRecord() const {
    std::lock_guard lock(impl_->mutex);
    const auto answer = impl_->control("GET", "/peer/nearby", "");
    if (!answer || answer->status != 200) return platform::Value();
    return platform::parseJSON(answer->body).value_or(platform::Value());
}

platform::Value AppServer::phoneRecord() const {
    std::lock_guard lock(impl_->mutex);
    const auto answer = impl_->control("GET", "/peer/phone-record", "");
    if (!answer || answer->status != 200) return platform::Value();
    return platform::parseJSON(answer->body).value_or(platform::Value());
}

bool AppServer::setWalletState(const platform::Value& state) {
    return impl_->accepted("PUT", "/peer/wallet", platform::toJSONString(state));
}

// Reads back through the path setWalletState() writes to; PUT and GET tell the two apart, as with
// the circle and the promotion state.
platform::Value AppServer::walletState() const {
    std::lock_guard lock(impl_->mutex);
    const auto answer = impl_->control("GET", "/peer/wallet", "");
    if (!answer || answer->status != 200) return platform::Value();
    return platform::parseJSON(answer->body).value_or(platform::Value());
}

bool AppServer::setPromotionState(const platform::Value& state) {
    return impl_->accepted("PUT", "/peer/promotion", platform::toJSONString(state));
}

platform::Value AppServer::promotionState() const {
    std::lock_guard lock(impl_->mutex);
    const auto answer = impl_->control("GET", "/peer/promotion", "");
    if (!answer || answer->status != 200) return platform::Value();
    return platform::parseJSON(answer->body).value_or(platform::Value());
}

}  // namespace peers
