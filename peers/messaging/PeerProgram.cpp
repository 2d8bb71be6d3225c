/*
 * Runs a child process and talks to it over loopback HTTP. start() prepares the secret and folder,
 * spawn() wires two pipes to the child and hands over the secret, and readPort() takes the port
 * from the child's first output line, which control() then uses for the ping and later requests.
 * The members pid_, stdinFd_ and folder_ record what there is to clean up, so stop() can undo a
 * start that got only part of the way.
 */
#include "peers/messaging/PeerProgram.h"

#include "peers/messaging/RandomHex.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace peers {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One write to a pipe may take only part of the text, so this goes on from `done` and retries
// after a signal.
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

// An empty variable counts as unset. If the link cannot be read the result is an empty path, which
// spawn() reports as not found.
fs::path PeerProgram::programBeside(const char* environmentVariable, const char* name) {
    if (const char* env = std::getenv(environmentVariable); env && *env) return env;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path() / name;
}

bool PeerProgram::fail(std::string why) {
    lastError_ = std::move(why);
    return false;
}

bool PeerProgram::start(const fs::path& program, const std::string& folderPrefix,
                        const std::function<std::vector<std::string>(const fs::path& folder)>& arguments,
                        const std::string& moreStdin, std::chrono::milliseconds startTimeout) {
    if (pid_ > 0) return true;
    lastError_.clear();
    secret_ = randomHex(24);
    if (secret_.empty()) return fail("no random bytes");
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string
    // that then holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / (folderPrefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return fail("cannot make the folder of " + what_);
    folder_ = pattern;
    const auto ping = [&] {
        const auto answer = control("GET", "/peer/ping", "");
        return answer && answer->status == 200;
    };
    if (!spawn(program, arguments(folder_), moreStdin, startTimeout) || !ping()) {
        // Failures inside spawn() leave their own reason; only a failed ping reaches this with the
        // text still empty.
        if (lastError_.empty()) lastError_ = what_ + " does not answer";
        stop();
        return false;
    }
    return true;
}

bool PeerProgram::spawn(const fs::path& program, std::vector<std::string> arguments, const std::string& moreStdin,
                        std::chrono::milliseconds startTimeout) {
    if (program.empty() || ::access(program.c_str(), X_OK) != 0)
        return fail("the program of " + what_ + " is not found (" + program.string() + ")");
    // The program name must go in before the pointers are collected, because inserting moves the
    // strings that argv points into.
    arguments.insert(arguments.begin(), program.string());
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Close-on-exec keeps the child from inheriting the parent's pipe ends; holding the write end
    // of its own stdin, it would never see end of file. The copies made by dup2 stay open.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return fail("pipe failed");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return fail("pipe failed");
    }
    const std::string log = (folder_ / logName_).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A spawned child inherits the caller's signal mask; were SIGTERM blocked there, the one sent
    // by kill() would stay pending.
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
        return fail("cannot start the program of " + what_);
    }
    // Recorded before the handshake, so that stop() can end the child when the write or readPort()
    // fails.
    pid_ = child;
    stdinFd_ = in[1];
    const bool started = writeAll(stdinFd_, secret_ + "\n" + moreStdin) && readPort(out[0], startTimeout);
    ::close(out[0]);
    return started;
}

// The line may come in pieces: "port=51" then "23\n" gives 5123. Each poll waits only for the time
// left until the one deadline, and an interrupted poll loops to recompute it.
bool PeerProgram::readPort(int outFd, std::chrono::milliseconds startTimeout) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    while (text.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return fail(what_ + " did not start in time");
        pollfd p{outFd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r <= 0) continue;
        char buf[128];
        const ssize_t n = ::read(outFd, buf, sizeof buf);
        if (n <= 0) return fail(what_ + " exited at start (see its log " + (folder_ / logName_).string() + ")");
        text.append(buf, static_cast<size_t>(n));
    }
    if (text.rfind("port=", 0) != 0) return fail("unexpected start line: " + text);
    port_ = std::atoi(text.c_str() + 5);
    // atoi gives 0 when no digits follow "port=", so such a line is refused too.
    return port_ > 0 || fail("unexpected start line: " + text);
}

std::optional<HttpAnswer> PeerProgram::control(const std::string& method, const std::string& path,
                                               const std::string& body) const {
    if (pid_ <= 0) return std::nullopt;
    std::vector<std::string> headers = {"Authorization: Bearer " + secret_};
    if (!body.empty()) headers.push_back("Content-Type: application/json");
    return loopbackHttp(port_, method, path, headers, body, 15000ms);
}

void PeerProgram::kill() {
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);  // the program ends when its stdin closes
        stdinFd_ = -1;
    }
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Waiting reaps the child and ensures it has ended before stop() deletes the folder it writes
    // its log to.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

void PeerProgram::stop() {
    kill();
    if (!folder_.empty()) {
        // With an error code, a failed removal does not throw a filesystem error, which matters
        // because the destructor calls stop().
        std::error_code ec;
        fs::remove_all(folder_, ec);
        folder_.clear();
    }
}

bool PeerProgram::isRunning() const {
    if (pid_ <= 0) return false;
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
}

}  // namespace peers
