/*
 * Runs a private Prosody XMPP server as a child process on loopback ports and steers it over HTTP.
 * Starting makes a temporary folder with certificates, configuration, data and logs, forks the
 * server and polls until both its XMPP and HTTP sides answer, moving to other ports when the
 * chosen ones are taken. The control calls are then small HTTP requests that carry a random secret
 * from the generated configuration. The process id, folder, ports and last error live in one Impl,
 * whose mutex is held during starts, stops and requests, so a slow request delays the others.
 * Stopping ends the process group before the folder is deleted.
 */
#include "peers/messaging/MessagingService.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>


#include "peers/messaging/LoopbackSocket.h"
#include "peers/messaging/RandomHex.h"
#include "peers/messaging/TestCertificateAuthority.h"
#include "platform/Clock.h"
#include "platform/Value.h"
#include "platform/foundation/FileIO.h"

extern char** environ;

namespace peers {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kAdminPath = "/tessavo-admin";

// Bounds a wait on the outside server process. Reads the clock in force; while a test holds
// a manual clock still, the number of polls bounds the wait instead, so it always ends.
class WaitBudget {
public:
    // The number of polls is the total divided by the step, plus one: 3000 ms in steps of 10 ms
    // allows 301 polls. The clock is taken once here, so replacing the current clock later does
    // not move the deadline.
    WaitBudget(std::chrono::milliseconds total, std::chrono::milliseconds step)
        : clock_(platform::Clock::current()),
          end_(clock_->now() + std::chrono::duration_cast<platform::Duration>(total)),
          maxPolls_(total / step + 1),
          step_(step) {}
    // The poll count applies under a real clock too, so whichever bound is reached first ends the
    // wait.
    bool spent() const {
        if (polls_ >= maxPolls_) return true;
        return !clock_->isManual() && clock_->now() >= end_;
    }
    // Waits one polling step before the next look at the process.
    void next() {
        // The sleep is a real one even under a manual clock, because the outside process needs
        // real time to make progress.
        ++polls_;
        std::this_thread::sleep_for(step_);
    }

private:
    std::shared_ptr<platform::Clock> clock_;
    platform::TimePoint end_;
    long long polls_ = 0;
    long long maxPolls_;
    std::chrono::milliseconds step_;
};

// A Lua string literal.
std::string lua(const std::string& s) {
    // Backslash, quote and line feed get their short escapes, and other control bytes become three
    // decimal digits: a tab turns into \009. The fixed width matters, since Lua would otherwise
    // take a digit that follows the byte as part of the escape. Bytes from 0x80 up pass unchanged,
    // so UTF-8 text survives.
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\%03d", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// The domain goes unescaped into the XML stream header and into host names, so quotes, angle
// brackets and spaces must not get past here. Upper case is refused as well, and "a..b" fails for
// its empty label.
bool validDomain(const std::string& d) {
    if (d.empty() || d.size() > 253 || d.front() == '.' || d.back() == '.') return false;
    for (char c : d)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
    return d.find("..") == std::string::npos;
}

// A file that is absent or cannot be opened reads as an empty string, which callers rely on for
// logs and pid files that may not exist yet.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Resolved before the fork so that the child can call execve with a full path and needs no search
// of its own. Empty PATH entries, which a shell takes as the current folder, are skipped. An empty
// result means the program was not found.
fs::path findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::stringstream ss(dirs);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty()) continue;
        fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// The file store's thumbnail maker: beside the program, else where the build put it.
fs::path thumbnailerPath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && ::access((exe.parent_path() / "tessavo-thumbnail").c_str(), X_OK) == 0)
        return exe.parent_path() / "tessavo-thumbnail";
#ifdef TESSAVO_THUMBNAILER_PATH
    return TESSAVO_THUMBNAILER_PATH;
#else
    return {};
#endif
}

// The environment variable wins, then a folder beside the program, then the path compiled in, if
// there is one. An empty path makes start() refuse. The variable's value is not checked here;
// start() looks for a module file in it.
fs::path modulesDirFromEnvironment() {
    if (const char* env = std::getenv("TESSAVO_MESSAGING_MODULES"); env && *env) return env;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = exe.parent_path() / "messaging-modules";
        if (fs::is_directory(beside, ec)) return beside;
    }
#ifdef TESSAVO_MESSAGING_MODULES_SOURCE_DIR
    return TESSAVO_MESSAGING_MODULES_SOURCE_DIR;
#else
    return {};
#endif
}

// Folders of services whose test process died without stopping them: ours, untouched for
// ten minutes, and their server gone.
void removeStaleFolders(const fs::path& base) {
    const double now = platform::Clock::current()->secondsSince1970();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        // The prefix has 18 characters and mkdtemp fills in 6 more, hence 24.
        if (name.rfind("tessavo-messaging-", 0) != 0 || name.size() != 24) continue;
        struct stat folder {};
        // lstat does not follow links, so a symbolic link with a matching name is skipped, as is a
        // folder of another user.
        if (::lstat(entry.path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::getuid())
            continue;
        struct stat log {};
        // The newer of the two times counts: writing to the log does not touch the folder's own
        // time, so a long-running server shows its activity only through the log.
        const double changed = ::stat((entry.path() / "prosody.log").c_str(), &log) == 0
                                   ? static_cast<double>(std::max(log.st_mtime, folder.st_mtime))
                                   : static_cast<double>(folder.st_mtime);
        if (now - changed < 600) continue;
        const long pid = std::atol(readText(entry.path() / "prosody.pid").c_str());
        // Signal 0 only asks whether the process exists. Any error other than ESRCH, such as
        // EPERM, still means that it does, so the folder stays. Without a readable pid file the
        // pid is 0 and age alone decides.
        if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
        std::error_code e;
        fs::remove_all(entry.path(), e);
    }
}

// Keeps the unreserved URL characters and encodes each other byte, so "a b/c" becomes "a%20b%2Fc".
// An encoded slash cannot split a name into two path segments.
std::string percentEncode(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

}  // namespace

// State of one service. The public methods take the mutex and the helpers here expect it to be
// held, except orderForRecipient, which takes it itself; the mutex is not recursive. A pid of -1
// means there is no child to signal or reap, and an empty folder means the service is not started.
// The pid is mutable because the const check exited() clears it on reaping the child.
struct MessagingService::Impl {
    MessagingServiceOptions options;
    std::string host = kLoopback;
    fs::path folder;
    fs::path modulesDir;
    std::string adminSecret;
    int c2sPort = 0;
    int httpPort = 0;
    int httpsPort = 0;
    mutable pid_t pid = -1;
    std::string lastError;
    mutable std::mutex mutex;

    fs::path configFile() const { return folder / "prosody.cfg.lua"; }
    fs::path logFile() const { return folder / "prosody.log"; }
    fs::path consoleFile() const { return folder / "prosody.out"; }
    fs::path caFile() const { return folder / "ca.pem"; }
    fs::path loggerFolder() const { return folder / "logger"; }

    // Returns false so that a caller can record the reason and leave in one statement.
    bool fail(const std::string& why) {
        lastError = why;
        return false;
    }

    static fs::path tempBase() {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        return ec ? fs::path("/tmp") : base;
    }

    bool makeFolder() {
        std::error_code ec;
        removeStaleFolders(tempBase());
        std::string templ = (tempBase() / "tessavo-messaging-XXXXXX").string();
        if (!::mkdtemp(templ.data())) return fail("cannot make a temporary folder");
        // Set as soon as the directory exists, so a later stop() can still remove it when making
        // the subfolders fails.
        folder = templ;
        fs::create_directories(folder / "data", ec);
        if (!ec) fs::create_directories(folder / "certs", ec);
        if (!ec) fs::create_directories(loggerFolder(), ec);
        if (ec) return fail("cannot make the data folder");
        ::chmod((folder / "data").c_str(), 0700);
        return true;
    }

    bool makeCertificates() {
        auto ca = TestCertificateAuthority::create("TessaVo test CA " + randomHex(4));
        if (!ca) return fail("cannot make the test CA");
        if (!ca->write(caFile(), folder / "ca.key")) return fail("cannot write the test CA");
        // Covers the chat domain, its room component and localhost. The loopback address is added
        // only when httpsHosts is off; with it on, a client that checks names cannot accept this
        // certificate for 127.0.0.1.
        std::vector<std::string> names = {options.domain, "conference." + options.domain, "localhost"};
        if (!options.httpsHosts) names.push_back(kLoopback);
        if (!ca->issue(names, folder / "server.pem", folder / "server.key"))
            return fail("cannot issue the server certificate");
        return true;
    }

    // The STUN servers as a Lua list's items.
    std::string stunServerList() const {
        std::string items;
        for (const auto& server : options.stunServers) items += lua(server) + ", ";
        return items;
    }

    bool writeConfig() {
        const std::string d = options.domain;
        const std::string cert = (folder / "server.pem").string();
        const std::string key = (folder / "server.key").string();
        std::ostringstream c;
        c << "-- Generated for one local messaging service instance.\n"
          << "run_as_root = true\n"
          << "pidfile = " << lua((folder / "prosody.pid").string()) << "\n"
          << "data_path = " << lua((folder / "data").string()) << "\n"
          << "certificates = " << lua((folder / "certs").string()) << "\n"
          << "plugin_paths = { " << lua(modulesDir.string()) << " }\n"
          << "log = { { levels = { min = " << lua(options.logLevel) << " }, to = \"file\", filename = "
          << lua(logFile().string()) << " } }\n"
          << "interfaces = { \"127.0.0.1\" }\n"
          << "local_interfaces = { \"127.0.0.1\" }\n"
          << "c2s_ports = { " << c2sPort << " }\n"
          << "c2s_interfaces = { \"127.0.0.1\" }\n"
          << "c2s_direct_tls_ports = { }\n"
          << "legacy_ssl_ports = { }\n"
          << "s2s_ports = { }\n"
          << "component_ports = { }\n"
          << "http_ports = { " << httpPort << " }\n"
          << "http_interfaces = { \"127.0.0.1\" }\n"
          << "https_ports = { " << httpsPort << " }\n"
          << "https_interfaces = { \"127.0.0.1\" }\n"
          << "https_ssl = { certificate = " << lua(cert) << ", key = " << lua(key) << " }\n"
          << "http_default_host = " << lua(d) << "\n"
          << "ssl = { certificate = " << lua(cert) << ", key = " << lua(key) << " }\n"
          << "c2s_require_encryption = " << (options.requireEncryption ? "true" : "false") << "\n"
          << "s2s_require_encryption = true\n"
          << "allow_unencrypted_plain_auth = false\n"
          << "c2s_close_timeout = 1\n"
          // Large HTTP bodies (attachments) arrive in a few big reads rather than many small ones.
          << "network_default_read_size = 262144\n"
          << "authentication = \"internal_hashed\"\n"
          << "storage = \"internal\"\n"
          << "modules_enabled = { \"roster\", \"saslauth\", \"tls\", \"disco\", \"ping\", \"version\",\n"
          << "  \"time\", \"privacy_lists\", \"offline\", \"posix\", \"http\",\n"
          << "  \"tessavo_receipts\", \"tessavo_admin\", \"tessavo_hosts\", \"tessavo_rest\",\n"
          << "  \"tessavo_removal\", \"tessavo_clientinfo\", \"tessavo_delivery\",\n"
          << "  \"tessavo_refusals\", \"tessavo_room_errors\",\n"
          << "  \"tessavo_logger\""
          << ", \"tessavo_subscriptions\""
          << ", \"tessavo_files\""
          << ", \"tessavo_privacy\""
          << ", \"tessavo_group_rest\""
          << ", \"tessavo_calls\""
          << (options.compression ? ", \"tessavo_compression\"" : "") << " }\n"
          << "modules_disabled = { \"s2s\" }\n"
          << "tessavo_admin_secret = " << lua(adminSecret) << "\n"
          << "tessavo_logger_folder = " << lua(loggerFolder().string()) << "\n"
          << "tessavo_hosts_https = " << (options.httpsHosts ? "true" : "false") << "\n"
          << "tessavo_files_thumbnailer = " << lua(thumbnailerPath().string()) << "\n"
          << "tessavo_stun_servers = { " << stunServerList() << " }\n"
          << "tessavo_media_relay_ip = " << lua(options.mediaRelayIp) << "\n"
          << "tessavo_media_relay_port = " << options.mediaRelayPort << "\n"
          << (options.resendMemory > 0 ? "tessavo_resend_memory = " + std::to_string(options.resendMemory) + "\n" : "")
          << "VirtualHost " << lua(d) << "\n"
          << "Component " << lua("conference." + d) << " \"muc\"\n"
          << "  modules_enabled = { \"tessavo_rooms\" }\n"
          << "  restrict_room_creation = false\n"
          << "  muc_room_locking = false\n"
          << "  muc_room_default_persistent = true\n"
          << "  muc_room_default_public = false\n"
          << "  muc_tombstones = false\n"
          << "  muc_room_cache_size = 10000\n";
        return platform::writeFileAtomically(configFile().string(), platform::dataFromString(c.str())) ||
               fail("cannot write the configuration");
    }

    // Returns once the child is forked, which does not show that Prosody runs: a failed exec ends
    // the child with status 127, and launch() notices that through exited(). On Linux the
    // parent-death signal follows the thread that forked, so the thread that calls start() or
    // restart() has to outlive the server.
    bool spawn() {
        const fs::path prosody = findProgram("prosody");
        if (prosody.empty()) return fail("prosody is not installed");
        const std::string cfg = configFile().string();
        // -F keeps Prosody in the foreground. If it went to the background, the forked pid would
        // end at once and launch() would take that for a failed start.
        std::vector<std::string> args = {prosody.string(), "-F", "--config", cfg};
        // Built before the fork: allocating memory in the child could hang on a lock that another
        // thread held at that moment. The pointers refer into args, which must not change after
        // this.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Appending keeps the output of earlier launches across restarts. Close-on-exec stops
        // other children of this program from inheriting the file; the copies that dup2 makes in
        // the child do not carry that flag.
        const int out = ::open(consoleFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out < 0) return fail("cannot open the console file");
        const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Taken before the fork, so the child can compare it with its own parent.
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child < 0) {
            ::close(out);
            if (devnull >= 0) ::close(devnull);
            return fail("fork failed");
        }
        if (child == 0) {
            // Only async-signal-safe calls from here to exec.
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died before prctl took effect, no death signal will come. The child
            // then has a new parent already and gives up here.
            if (::getppid() != parent) ::_exit(127);
            // The signal mask survives exec. If the calling thread blocks SIGTERM, as
            // blockEndSignals does, the server would inherit that and kill() would have to wait
            // for SIGKILL each time.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (devnull >= 0) ::dup2(devnull, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::close_range(3, ~0U, 0);
            ::execve(argv[0], argv.data(), environ);
            ::_exit(127);
        }
        ::setpgid(child, child);  // also from here, so a kill right after cannot miss
        ::close(out);
        if (devnull >= 0) ::close(devnull);
        // The child leads its own process group, so this number serves both as the process id and,
        // negated, as the group to signal.
        pid = child;
        return true;
    }

    // Besides asking, this reaps a child that has ended and forgets its pid, so that no later
    // signal can reach an unrelated process given the same number. ECHILD means that the child was
    // already reaped elsewhere.
    bool exited() const {
        if (pid <= 0) return true;
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) {
            pid = -1;
            return true;
        }
        return false;
    }

    // Asks the whole group to end, gives it about 3 seconds and then forces it. A server held by
    // suspend() cannot act on SIGTERM while stopped, so it ends through SIGKILL after the wait.
    // Without a child this does nothing.
    void kill() {
        if (pid <= 0) return;
        ::kill(-pid, SIGTERM);
        WaitBudget budget(3000ms, 10ms);
        while (!exited()) {
            if (budget.spent()) {
                ::kill(-pid, SIGKILL);
                int status = 0;
                // The blocking wait reaps the child and is repeated when a signal interrupts it.
                // On return the process is gone, so its folder can be removed.
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                pid = -1;
                break;
            }
            budget.next();
        }
    }

    // The domain needs no XML escaping, since start() has let only lower-case letters, digits,
    // dots and hyphens through.
    std::string xmppHeader() const {
        return "<?xml version='1.0'?><stream:stream to='" + options.domain +
               "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
               "version='1.0'>";
    }

    // The port answers with stream features and the HTTP side is this instance's.
    bool answers() const {
        const auto stream = loopbackExchange(c2sPort, xmppHeader(), "</stream:features>", 2000ms);
        // The exchange also returns a partial answer when its time runs out, so the text is
        // checked again. The tag is matched without its closing bracket because attributes may
        // follow the name.
        if (!stream || stream->find("<stream:features") == std::string::npos) return false;
        // The secret is random for each start(), so another program or another instance listening
        // on this port would not be expected to accept it.
        const auto ping = loopbackHttp(httpPort, "GET", std::string(kAdminPath) + "/ping",
                                       {"Authorization: Bearer " + adminSecret}, "", 2000ms);
        return ping && ping->status == 200;
    }

    // Where this launch's part of the log begins (the log grows across restarts).
    std::uintmax_t logStart = 0;

    // Only the text after logStart counts; otherwise a port failure from an earlier launch would
    // condemn each later one. A log that has not grown gives an empty string.
    std::string launchLog() const {
        const std::string all = readText(logFile());
        return logStart < all.size() ? all.substr(logStart) : std::string();
    }

    bool portFailure() const { return launchLog().find("Failed to open server port") != std::string::npos; }

    enum class Launch { ready, portsTaken, failed };

    // One attempt with the current ports. Each round looks for an exit first, then for a port
    // failure in the log, and only then asks the server, since those requests can take up to 2
    // seconds each. Except for ready, each outcome leaves no child running. Only portsTaken is
    // worth another attempt.
    Launch launch() {
        std::error_code ec;
        // Measured before the spawn, so that the new server's first log line already counts as
        // part of this launch.
        logStart = fs::exists(logFile(), ec) ? fs::file_size(logFile(), ec) : 0;
        if (ec) logStart = 0;
        if (!writeConfig() || !spawn()) return Launch::failed;
        WaitBudget budget(options.startTimeout, 20ms);
        for (;;) {
            // The console text is added because errors from before the log file is opened, such as
            // a bad configuration, can appear only there.
            if (exited()) {
                lastError = "prosody exited at start: " + readText(consoleFile()) + launchLog();
                return portFailure() ? Launch::portsTaken : Launch::failed;
            }
            if (portFailure()) {
                kill();
                return Launch::portsTaken;
            }
            if (answers()) {
                // A port taken by someone else, or a module that failed, is only reported in
                // the log.
                if (portFailure()) {
                    kill();
                    return Launch::portsTaken;
                }
                const std::string log = launchLog();
                // Prosody keeps running when a module does not load, so answering alone does not
                // prove that the control paths are there. The log is searched for both of its
                // messages.
                for (const char* fault : {"Unable to load module", "Error initializing module"}) {
                    if (log.find(fault) != std::string::npos) {
                        lastError = "prosody started with a broken module: " + log;
                        kill();
                        return Launch::failed;
                    }
                }
                return Launch::ready;
            }
            if (budget.spent()) {
                lastError = "prosody did not answer in time: " + launchLog();
                kill();
                return Launch::failed;
            }
            budget.next();
        }
    }

    // Order matters only in that the three numbers are distinct; freeLoopbackPorts returns either
    // as many as asked for or none.
    bool pickPorts() {
        const auto ports = freeLoopbackPorts(3);
        if (ports.size() != 3) return fail("no free loopback ports");
        c2sPort = ports[0];
        httpPort = ports[1];
        httpsPort = ports[2];
        return true;
    }

    // Starts with the current ports, moving to new ones while they turn out taken.
    bool launchWithRetries() {
        // The first attempt keeps the ports already chosen, so a restart normally leaves the
        // service at the same address. Only portsTaken leads to new ports; another failure would
        // repeat itself and ends the loop at once.
        for (int attempt = 0; attempt < 5; ++attempt) {
            switch (launch()) {
                case Launch::ready: return true;
                case Launch::failed: return false;
                case Launch::portsTaken:
                    if (!pickPorts()) return false;
                    break;
            }
        }
        return fail("no usable loopback ports after several attempts");
    }

    // Clearing the path marks the service as not started, which restart() and logText() check.
    // Call it only after kill(), or the server could still be writing into the folder.
    void removeFolder() {
        if (folder.empty()) return;
        std::error_code ec;
        fs::remove_all(folder, ec);
        folder.clear();
    }

    // PUT of an order for a recipient to the refusals module; true when taken.
    bool orderForRecipient(const std::string& recipient, const platform::Value& body);

    // A request under the admin path with the secret, limited to 10 seconds. It gives nullopt both
    // when no server is running and when the request fails, so callers report the two alike as "no
    // answer".
    std::optional<HttpAnswer> admin(const std::string& method, const std::string& path,
                                    const std::string& body) const {
        if (pid <= 0) return std::nullopt;
        std::vector<std::string> headers = {"Authorization: Bearer " + adminSecret};
        if (!body.empty()) headers.push_back("Content-Type: application/json");
        return loopbackHttp(httpPort, method, std::string(kAdminPath) + path, headers, body, 10000ms);
    }
};

MessagingService::MessagingService() : MessagingService(MessagingServiceOptions{}) {}

MessagingService::MessagingService(MessagingServiceOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

MessagingService::~MessagingService() { stop(); }

// Does nothing when a child is already recorded. The domain and modules are checked before
// anything is created, and the secret must exist before launching because it is written into the
// configuration. A failure after the folder is made removes both child and folder.
bool MessagingService::start() {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    if (s.pid > 0) return true;
    if (!validDomain(s.options.domain)) return s.fail("invalid domain: " + s.options.domain);
    s.modulesDir = s.options.modulesDir.empty() ? defaultModulesDir() : s.options.modulesDir;
    std::error_code ec;
    if (s.modulesDir.empty() || !fs::exists(s.modulesDir / "mod_tessavo_receipts.lua", ec))
        return s.fail("the service's modules are not found (" + s.modulesDir.string() + ")");
    s.adminSecret = randomHex(24);
    if (s.adminSecret.empty()) return s.fail("no random bytes");
    if (!s.makeFolder()) return false;
    if (!s.makeCertificates() || !s.pickPorts() || !s.launchWithRetries()) {
        s.kill();
        // Read before the folder is removed, since the console file lies in it. The message then
        // still holds the server's own words.
        const std::string why = s.lastError + "\n" + s.consoleFile().string() + ":\n" +
                                readText(s.consoleFile());
        s.removeFolder();
        s.lastError = why;
        return false;
    }
    return true;
}

// May be called repeatedly or without a start: with no child and no folder both steps return at
// once. Accounts, logs and certificates go with the folder.
void MessagingService::stop() {
    std::lock_guard lock(impl_->mutex);
    impl_->kill();
    impl_->removeFolder();
}

// Keeps the folder, secret and certificates, so stored accounts and the CA that clients trust stay
// valid. The ports stay too unless they turn out taken, so read them again afterwards. After a
// failure the folder remains, and the log can still be read.
bool MessagingService::restart() {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    if (s.folder.empty()) return s.fail("not started");
    s.kill();
    return s.launchWithRetries();
}

// Freezes the whole group without closing its sockets: the kernel can still complete new
// connections, but nothing is answered. Control requests made meanwhile run into their 10-second
// limit while holding the mutex, so resume() has to wait for them.
bool MessagingService::suspend() {
    std::lock_guard lock(impl_->mutex);
    return impl_->pid > 0 && ::kill(-impl_->pid, SIGSTOP) == 0;
}

bool MessagingService::resume() {
    std::lock_guard lock(impl_->mutex);
    return impl_->pid > 0 && ::kill(-impl_->pid, SIGCONT) == 0;
}

// Reaps the child if it has ended. A suspended server counts as running, because waitpid is not
// asked to report stops.
bool MessagingService::isRunning() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->pid > 0 && !impl_->exited();
}

// Adds up the threads alive now, so the time of threads that have ended is not included, nor is
// that of child processes. Take the difference of two calls to measure a stretch of work. The
// result is 0 when no process is recorded.
double MessagingService::cpuSeconds() const {
    pid_t pid = -1;
    {
        // Only the pid needs the lock; reading /proc afterwards does not hold up other calls.
        std::lock_guard lock(impl_->mutex);
        pid = impl_->pid;
    }
    if (pid <= 0) return 0;
    // The first field of each thread's schedstat: its time on a CPU, in nanoseconds.
    std::uint64_t nanoseconds = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        std::uint64_t onCpu = 0;
        // A thread may end between the listing and this read. The read then fails and the thread
        // is left out.
        if (in >> onCpu) nanoseconds += onCpu;
    }
    return static_cast<double>(nanoseconds) / 1e9;
}

bool MessagingService::createAccount(const std::string& user, const std::string& password) {
    std::lock_guard lock(impl_->mutex);
    platform::Value body = {{"username", user}, {"password", password}};
    const auto answer = impl_->admin("POST", "/accounts", platform::toJSONString(body));
    // Only 201 counts as success. Otherwise lastError gets the status and body, or "no answer"
    // when the request itself failed.
    if (!answer || answer->status != 201) {
        impl_->lastError = "createAccount " + user + ": " +
                           (answer ? std::to_string(answer->status) + " " + answer->body : "no answer");
        return false;
    }
    return true;
}

bool MessagingService::removeAccount(const std::string& user) {
    std::lock_guard lock(impl_->mutex);
    // The name becomes one path segment, so it is encoded; createAccount sends it inside JSON and
    // needs no such step.
    const auto answer = impl_->admin("DELETE", "/accounts/" + percentEncode(user), "");
    if (!answer || answer->status != 200) {
        impl_->lastError = "removeAccount " + user + ": " +
                           (answer ? std::to_string(answer->status) + " " + answer->body : "no answer");
        return false;
    }
    return true;
}

// The app key is split at its first '#': "org#app" with token "t1" asks for /org/app/pushes/t1. An
// empty list can mean no pushes, a key without '#', no server or a failed request; lastError does
// not tell these apart.
std::vector<platform::Value> MessagingService::takePushes(const std::string& appKey, const std::string& deviceToken) {
    std::lock_guard lock(impl_->mutex);
    std::vector<platform::Value> out;
    const auto hash = appKey.find('#');
    if (impl_->pid <= 0 || hash == std::string::npos) return out;
    const std::string path = "/" + percentEncode(appKey.substr(0, hash)) + "/" + percentEncode(appKey.substr(hash + 1)) +
                             "/pushes/" + percentEncode(deviceToken);
    const auto answer = loopbackHttp(impl_->httpPort, "GET", path, {"Authorization: Bearer " + impl_->adminSecret}, "",
                                     10000ms);
    if (!answer || answer->status != 200) return out;
    const auto body = platform::parseJSON(answer->body);
    if (body && body->is_object() && (*body)["pushes"].is_array())
        for (const auto& p : (*body)["pushes"]) out.push_back(p);
    return out;
}

// Uses the same split of the app key as takePushes, with the user's record as the last part of the
// path. A null value stands for each failure.
platform::Value MessagingService::userRecord(const std::string& appKey, const std::string& user) const {
    std::lock_guard lock(impl_->mutex);
    const auto hash = appKey.find('#');
    if (impl_->pid <= 0 || hash == std::string::npos) return platform::Value();
    const std::string path = "/" + percentEncode(appKey.substr(0, hash)) + "/" + percentEncode(appKey.substr(hash + 1)) +
                             "/records/" + percentEncode(user);
    const auto answer = loopbackHttp(impl_->httpPort, "GET", path, {"Authorization: Bearer " + impl_->adminSecret}, "",
                                     10000ms);
    if (!answer || answer->status != 200) return platform::Value();
    const auto body = platform::parseJSON(answer->body);
    if (!body || !body->is_object() || !(*body)["record"].is_object()) return platform::Value();
    return (*body)["record"];
}

// A PUT to the user's path under robots with the name and the activated flag. False also covers a
// key without '#' and a stopped server, and lastError is left as it was.
bool MessagingService::setRobot(const std::string& appKey, const std::string& user, const std::string& nickname,
                                bool activated) {
    std::lock_guard lock(impl_->mutex);
    const auto hash = appKey.find('#');
    if (impl_->pid <= 0 || hash == std::string::npos) return false;
    const std::string path = "/" + percentEncode(appKey.substr(0, hash)) + "/" + percentEncode(appKey.substr(hash + 1)) +
                             "/robots/" + percentEncode(user);
    const platform::Value body{{"name", nickname}, {"activated", activated}};
    const auto answer = loopbackHttp(impl_->httpPort, "PUT", path,
                                     {"Authorization: Bearer " + impl_->adminSecret, "Content-Type: application/json"},
                                     body.dump(), 10000ms);
    return answer && answer->status == 200;
}

bool MessagingService::orderBindingRefusal(bool refuse) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->pid <= 0) return false;
    // Any application's path: the order holds for the whole service.
    const auto answer = loopbackHttp(impl_->httpPort, "PUT", std::string("/any/app/binding-refusal/") + (refuse ? "on" : "off"),
                                     {"Authorization: Bearer " + impl_->adminSecret}, "", 10000ms);
    return answer && answer->status == 200;
}

// Takes no lock, because orderForRecipient takes it and locking the same mutex twice in one thread
// would hang. The same holds for orderDrop.
bool MessagingService::orderRefusal(const std::string& recipient, int code, const std::string& text) {
    return impl_->orderForRecipient(recipient, {{"code", code}, {"text", text}});
}

bool MessagingService::orderDrop(const std::string& recipient) {
    return impl_->orderForRecipient(recipient, {{"drop", true}});
}

// Defined after the other Impl members but reached from the public order methods, which differ
// only in the JSON they pass. The recipient is encoded into the path, and cancelRefusal must build
// the same path to hit the same order.
bool MessagingService::Impl::orderForRecipient(const std::string& recipient, const platform::Value& body) {
    std::lock_guard lock(mutex);
    if (pid <= 0) return false;
    const auto answer = loopbackHttp(httpPort, "PUT", "/tessavo-refusals/" + percentEncode(recipient),
                                     {"Authorization: Bearer " + adminSecret, "Content-Type: application/json"},
                                     platform::toJSONString(body), 10000ms);
    return answer && answer->status == 200;
}

// The rooms value is passed on unchanged beside the app key, in one request for the whole batch,
// and must be answered with 201.
bool MessagingService::createRooms(const std::string& appKey, const platform::Value& rooms) {
    std::lock_guard lock(impl_->mutex);
    platform::Value body = {{"appkey", appKey}, {"rooms", rooms}};
    const auto answer = impl_->admin("POST", "/rooms", platform::toJSONString(body));
    if (!answer || answer->status != 201) {
        impl_->lastError = "createRooms: " + (answer ? std::to_string(answer->status) + " " + answer->body : "no answer");
        return false;
    }
    return true;
}

bool MessagingService::cancelRefusal(const std::string& recipient) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->pid <= 0) return false;
    const auto answer = loopbackHttp(impl_->httpPort, "DELETE", "/tessavo-refusals/" + percentEncode(recipient),
                                     {"Authorization: Bearer " + impl_->adminSecret}, "", 10000ms);
    return answer && answer->status == 200;
}

bool MessagingService::orderRelayFailure(bool fail) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->pid <= 0) return false;
    // One path serves both directions: PUT sets the failure and DELETE lifts it.
    const auto answer = loopbackHttp(impl_->httpPort, fail ? "PUT" : "DELETE", "/tessavo-calls/relay-failure",
                                     {"Authorization: Bearer " + impl_->adminSecret}, "", 10000ms);
    return answer && answer->status == 200;
}

std::optional<platform::Value> MessagingService::relayCall(const std::string& conferenceId) const {
    // The id goes into a path: only the tokens the service hands out.
    if (conferenceId.empty() || conferenceId.size() > 64) return std::nullopt;
    // Without slashes, dots or percent signs the id cannot lead to another path, so it needs no
    // encoding. The cast is needed because isalnum is undefined for negative char values.
    for (char c : conferenceId)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
    std::lock_guard lock(impl_->mutex);
    if (impl_->pid <= 0) return std::nullopt;
    const auto answer = loopbackHttp(impl_->httpPort, "GET", "/tessavo-calls/conference/" + conferenceId,
                                     {"Authorization: Bearer " + impl_->adminSecret}, "", 10000ms);
    if (!answer || answer->status != 200) return std::nullopt;
    auto value = platform::parseJSON(answer->body);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

// The status travels as the last part of the path and the JSON text as the body, sent exactly as
// given. cancelUploadAnswer sends a DELETE to the same path without the status.
bool MessagingService::orderUploadAnswer(int status, const std::string& json) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->pid <= 0) return false;
    const auto answer = loopbackHttp(impl_->httpPort, "PUT", "/tessavo-files/upload-answer/" + std::to_string(status),
                                     {"Authorization: Bearer " + impl_->adminSecret, "Content-Type: application/json"},
                                     json, 10000ms);
    return answer && answer->status == 200;
}

bool MessagingService::cancelUploadAnswer() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->pid <= 0) return false;
    const auto answer = loopbackHttp(impl_->httpPort, "DELETE", "/tessavo-files/upload-answer",
                                     {"Authorization: Bearer " + impl_->adminSecret}, "", 10000ms);
    return answer && answer->status == 200;
}

platform::Value MessagingService::receivedClientInfo(const std::string& user) const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->pid <= 0) return platform::Value();
    const auto answer = loopbackHttp(impl_->httpPort, "GET", "/tessavo-clientinfo/" + percentEncode(user),
                                     {"Authorization: Bearer " + impl_->adminSecret}, "", 10000ms);
    if (!answer || answer->status != 200) return platform::Value();
    // Parsing with exceptions off gives a discarded value for broken text. That is not an object,
    // so the next check catches it.
    const auto parsed = platform::Value::parse(answer->body, nullptr, false);
    if (!parsed.is_object()) return platform::Value();
    // The server's JSON has no key order; give each report the order of its stanza.
    const std::pair<const char*, std::vector<const char*>> reports[] = {
        {"version", {"name", "version", "os", "to"}},
        {"time_statistics", {"im_login_time", "chat_login_time", "version", "os", "id"}},
    };
    platform::Value info = platform::Value::object();
    for (const auto& [report, keys] : reports) {
        const auto found = parsed.find(report);
        // A report the server has not received is left out of the result rather than added empty.
        if (found == parsed.end() || !found->is_object()) continue;
        platform::Value ordered = platform::Value::object();
        for (const char* key : keys) {
            // Only the keys listed above are carried over, so a new field in a report has to be
            // added to its list to show up here. An absent key is skipped, not set to null.
            if (found->contains(key)) ordered[key] = (*found)[key];
        }
        info[report] = std::move(ordered);
    }
    return info;
}

fs::path MessagingService::defaultModulesDir() { return modulesDirFromEnvironment(); }

const std::string& MessagingService::host() const { return impl_->host; }
// The ports are read without the lock, are 0 before the first start and may change in start() or
// restart(). Do not call these while another thread does either.
int MessagingService::c2sPort() const { return impl_->c2sPort; }
int MessagingService::httpPort() const { return impl_->httpPort; }
int MessagingService::httpsPort() const { return impl_->httpsPort; }
const std::string& MessagingService::adminSecret() const { return impl_->adminSecret; }

const std::string& MessagingService::domain() const { return impl_->options.domain; }
std::string MessagingService::mucDomain() const { return "conference." + impl_->options.domain; }
// Built from the present ports, so take it after start() and again after a restart. The API
// address is the plain HTTP port, in line with USEHTTPS being false, and the chat port is given as
// text.
platform::Value MessagingService::clientServerParams() const {
    return platform::Value{{"TESSAVO_API_ADDRESS", "127.0.0.1:" + std::to_string(httpPort())},
                           {"TESSAVO_IM_ADDRESS", host()},
                           {"TESSAVO_IM_PORT", std::to_string(c2sPort())},
                           {"TESSAVO_CHAT_DOMAIN", domain()},
                           {"TESSAVO_GROUP_DOMAIN", mucDomain()},
                           {"TESSAVO_CONFIG_USEHTTPS", false}};
}

// Lies in the service's folder, so the file exists only from start() until stop(). Copy it if it
// is needed longer.
fs::path MessagingService::caFile() const { return impl_->caFile(); }

// The allowed characters include neither slash nor dot, so the name cannot lead out of the logger
// folder. An empty path means a refused name or no such file.
fs::path MessagingService::uploadedLogFile(const std::string& uuid) const {
    // Only the service's own file names (uuids) are looked up.
    if (uuid.empty() || uuid.find_first_not_of("0123456789abcdef-") != std::string::npos) return {};
    std::error_code ec;
    const fs::path path = impl_->loggerFolder() / uuid;
    return fs::is_regular_file(path, ec) ? path : fs::path();
}

// Reads one JSON object per line. A line that does not parse, such as one still being written, is
// skipped, and an absent file gives an empty array.
platform::Value MessagingService::receivedDeviceLogs() const {
    platform::Value records = platform::Value::array();
    std::istringstream lines(readText(impl_->loggerFolder() / "devicelogs.json"));
    for (std::string line; std::getline(lines, line);) {
        auto record = platform::Value::parse(line, nullptr, false);
        if (record.is_object()) records.push_back(std::move(record));
    }
    return records;
}

fs::path MessagingService::folder() const { return impl_->folder; }
const MessagingServiceOptions& MessagingService::options() const { return impl_->options; }

// The whole log across restarts, unlike launchLog(). Once stop() has removed the folder the text
// is empty, so fetch it before stopping.
std::string MessagingService::logText() const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->folder.empty()) return {};
    return readText(impl_->logFile());
}

// Set on failure and not cleared by a later success, so read it only right after a call that
// failed and records a reason. The reference shows the newest text; copy it to keep it.
const std::string& MessagingService::lastError() const { return impl_->lastError; }

}  // namespace peers
