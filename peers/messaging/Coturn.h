#pragma once
// A STUN-only coturn for tests and benchmarks. Each server keeps its database, pid file and log
// in a folder of its own, removed with this object: servers started side by side by parallel
// suites share nothing. It listens on UDP only, where the port was found free.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace peers {

class Coturn {
public:
    Coturn() {
        char folder[] = "/tmp/kq-coturn-XXXXXX";
        if (::mkdtemp(folder)) path_ = folder;
    }
    ~Coturn() {
        stop();
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    Coturn(const Coturn&) = delete;
    Coturn& operator=(const Coturn&) = delete;

    // Starts the server on ip:port, its command line after `prefix` (e.g. "ip netns exec <name>");
    // false when it cannot be spawned. Answering is for the caller to check.
    bool start(const std::string& ip, int port, std::vector<std::string> prefix = {}) {
        stop();
        const std::string dir = path_.empty() ? "/tmp" : path_;
        std::vector<std::string> args = std::move(prefix);
        for (std::string a : {"turnserver", "-n", "--stun-only", "--no-tcp", "--no-tls", "--no-dtls", "--no-cli",
                              "--simple-log", "--no-stdout-log"})
            args.push_back(std::move(a));
        args.push_back("--listening-ip=" + ip);
        args.push_back("--listening-port=" + std::to_string(port));
        args.push_back("--log-file=" + dir + "/turn.log");
        args.push_back("--db=" + dir + "/turndb");
        args.push_back("--pidfile=" + dir + "/turnserver.pid");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid_ > 0;
    }
    // False once the server has exited.
    bool running() {
        if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    // What the server logged, for a start that failed.
    std::string log() const {
        std::ifstream in(path_ + "/turn.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
    pid_t pid_ = -1;
};

}  // namespace peers
