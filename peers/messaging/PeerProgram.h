#pragma once
// A peer server run as a program of its own, in a fresh temporary folder: started with its
// control secret (and any further secrets) on stdin, never on the command line; it prints
// "port=N" on stdout once it listens on loopback, answers control requests that carry the
// secret as a bearer token, and ends when its stdin closes (or on SIGTERM). Its stderr goes
// to a log file in its folder. Not synchronised: its owner serialises the calls.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "peers/messaging/LoopbackSocket.h"

namespace peers {

class PeerProgram {
public:
    // `what` names it in errors ("the SMS service"); `logName` is its log file's name.
    PeerProgram(std::string what, std::string logName) : what_(std::move(what)), logName_(std::move(logName)) {}
    ~PeerProgram() { stop(); }
    PeerProgram(const PeerProgram&) = delete;
    PeerProgram& operator=(const PeerProgram&) = delete;

    // `program` from the environment variable when set, else `name` beside this program.
    static std::filesystem::path programBeside(const char* environmentVariable, const char* name);

    // Makes the folder (named from `folderPrefix`), then spawns `program` with `arguments`
    // (made once the folder exists), writes the secret and `moreStdin` (whole lines), reads the
    // port within `startTimeout` and pings it. False, with lastError() and nothing left
    // running, when any step fails.
    bool start(const std::filesystem::path& program, const std::string& folderPrefix,
               const std::function<std::vector<std::string>(const std::filesystem::path& folder)>& arguments,
               const std::string& moreStdin, std::chrono::milliseconds startTimeout);
    // Closes its stdin, ends it and removes its folder.
    void stop();
    bool isRunning() const;

    int port() const { return port_; }
    const std::filesystem::path& folder() const { return folder_; }
    // A control request with the secret; nullopt while not running or without an answer.
    std::optional<HttpAnswer> control(const std::string& method, const std::string& path,
                                      const std::string& body) const;
    const std::string& lastError() const { return lastError_; }

private:
    bool fail(std::string why);
    bool spawn(const std::filesystem::path& program, std::vector<std::string> arguments, const std::string& moreStdin,
               std::chrono::milliseconds startTimeout);
    bool readPort(int outFd, std::chrono::milliseconds startTimeout);
    void kill();

    std::string what_, logName_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int port_ = 0;
    std::filesystem::path folder_;
    std::string secret_;
    std::string lastError_;
};

}  // namespace peers
