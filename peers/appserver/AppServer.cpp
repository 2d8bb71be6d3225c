#include "peers/appserver/AppServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "peers/appserver/RequestSignature.h"
#include "peers/messaging/LoopbackSocket.h"

extern char** environ;

namespace peers {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path defaultProgram() {
    if (const char* env = std::getenv("TESSAVO_APPSERVER"); env && *env) return env;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path() / "tessavo-appserver";
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

struct AppServer::Impl {
    AppServerOptions options;
    mutable std::mutex mutex;
    pid_t pid = -1;
    int stdinFd = -1;
    int port = 0;
    fs::path folder;
    std::string secret;
    std::string lastError;

    bool fail(std::string why) {
        lastError = std::move(why);
        return false;
    }

    std::optional<HttpAnswer> control(const std::string& method, const std::string& path,
                                      const std::string& body) const {
        if (pid <= 0) return std::nullopt;
        std::vector<std::string> headers = {"Authorization: Bearer " + secret};
        if (!body.empty()) headers.push_back("Content-Type: application/json");
        return loopbackHttp(port, method, path, headers, body, 15000ms);
    }

    // Reads "port=N" from the program's stdout within the start time.
    bool readPort(int outFd) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + options.startTimeout;
        while (text.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return fail("the app server did not start in time");
            pollfd p{outFd, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) continue;
            char buf[128];
            const ssize_t n = ::read(outFd, buf, sizeof buf);
            if (n <= 0) return fail("the app server exited at start (see its log " + (folder / "appserver.log").string() + ")");
            text.append(buf, static_cast<size_t>(n));
        }
        if (text.rfind("port=", 0) != 0) return fail("unexpected start line: " + text);
        port = std::atoi(text.c_str() + 5);
        return port > 0 || fail("unexpected start line: " + text);
    }

    bool spawn() {
        const fs::path program = options.program.empty() ? defaultProgram() : options.program;
        if (program.empty() || ::access(program.c_str(), X_OK) != 0)
            return fail("the app server program is not found (" + program.string() + ")");
        std::vector<std::string> args = {program.string(), "--folder", folder.string(), "--settings",
                                         options.settingsFile.string(), "--window",
                                         std::to_string(options.signatureWindowSeconds), "--latest-version",
                                         options.latestVersion};
        if (!options.messagingRestURL.empty()) {
            args.push_back("--messaging-rest");
            args.push_back(options.messagingRestURL);
        }
        if (!options.smsServiceURL.empty()) {
            args.push_back("--sms");
            args.push_back(options.smsServiceURL);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return fail("pipe failed");
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return fail("pipe failed");
        }
        const std::string log = (folder / "appserver.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        pid_t child = -1;
        const int rc = posix_spawn(&child, argv[0], &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(in[0]);
        ::close(out[1]);
        if (rc != 0) {
            ::close(in[1]);
            ::close(out[0]);
            return fail("cannot start the app server program");
        }
        pid = child;
        stdinFd = in[1];
        const bool started = writeAll(stdinFd, secret + "\n" + options.messagingAdminSecret + "\n") && readPort(out[0]);
        ::close(out[0]);
        return started;
    }

    void kill() {
        if (stdinFd >= 0) {
            ::close(stdinFd);  // the program ends when its stdin closes
            stdinFd = -1;
        }
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }
};

AppServer::AppServer(AppServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

AppServer::~AppServer() { stop(); }

bool AppServer::start() {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    if (s.pid > 0) return true;
    s.secret = appserver::randomHex(24);
    if (s.secret.empty()) return s.fail("no random bytes");
    std::string pattern = (fs::temp_directory_path() / "tessavo-appserver-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return s.fail("cannot make the app server's folder");
    s.folder = pattern;
    const auto ping = [&] {
        const auto answer = s.control("GET", "/peer/ping", "");
        return answer && answer->status == 200;
    };
    if (!s.spawn() || !ping()) {
        if (s.lastError.empty()) s.lastError = "the app server does not answer";
        s.kill();
        std::error_code ec;
        fs::remove_all(s.folder, ec);
        s.folder.clear();
        return false;
    }
    return true;
}

void AppServer::stop() {
    std::lock_guard lock(impl_->mutex);
    impl_->kill();
    if (!impl_->folder.empty()) {
        std::error_code ec;
        fs::remove_all(impl_->folder, ec);
        impl_->folder.clear();
    }
}

bool AppServer::isRunning() const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->pid <= 0) return false;
    int status = 0;
    return ::waitpid(impl_->pid, &status, WNOHANG) == 0;
}

int AppServer::port() const { return impl_->port; }

std::string AppServer::serverRoot() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/"; }

bool AppServer::createMember(const std::string& username, const std::string& password, const std::string& storeId,
                             const platform::Value& nickname, bool isStore) {
    std::lock_guard lock(impl_->mutex);
    const platform::Value body{{"username", username}, {"password", password}, {"storeid", storeId},
                               {"nickname", nickname}, {"is_store", isStore}};
    const auto answer = impl_->control("POST", "/peer/members", platform::toJSONString(body));
    if (!answer || answer->status != 201)
        return impl_->fail("createMember " + username + ": " + (answer ? answer->body : "no answer"));
    return true;
}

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

platform::Value AppServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    const auto answer = impl_->control("GET", "/peer/requests", "");
    if (!answer || answer->status != 200) return platform::Value::array();
    return platform::parseJSON(answer->body).value_or(platform::Value::array());
}

void AppServer::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->control("DELETE", "/peer/requests", "");
}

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

bool AppServer::clearFaults() {
    std::lock_guard lock(impl_->mutex);
    const auto answer = impl_->control("DELETE", "/peer/faults", "");
    return answer && answer->status == 200;
}

const std::string& AppServer::lastError() const { return impl_->lastError; }

}  // namespace peers

namespace peers {

bool AppServer::setMemberState(const platform::Value& state) {
    std::lock_guard lock(impl_->mutex);
    const auto answer = impl_->control("PUT", "/peer/member-state", platform::toJSONString(state));
    return answer && answer->status == 200;
}

platform::Value AppServer::memberRecord(const std::string& username) const {
    std::lock_guard lock(impl_->mutex);
    const auto answer = impl_->control("GET", "/peer/member-record/" + username, "");
    if (!answer || answer->status != 200) return platform::Value();
    return platform::parseJSON(answer->body).value_or(platform::Value());
}

}  // namespace peers
