#pragma once
// A second member's client in a process of its own (the program "tessavo-member"), driven by
// command lines on its standard input; it answers and reports events one line each on its
// standard output (the protocol is at the top of programs/member.cpp). Used by the tests, the
// benchmarks and scripts/run to have two signed-in chat engines on one machine.
//
// Thread-safe: lines are read by a thread of its own; waits block on a condition, bounded by a
// real-time limit.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Value.h"

namespace peers {

class MessagingService;

class MemberProcess {
public:
    using Lines = std::vector<std::string>;

    MemberProcess() = default;
    // Sends "quit", waits a bounded time for the process to end, kills it otherwise.
    ~MemberProcess();
    MemberProcess(const MemberProcess&) = delete;
    MemberProcess& operator=(const MemberProcess&) = delete;

    // Where the program is: env TESSAVO_MEMBER, else "tessavo-member" beside this program.
    static std::string programPath();
    // The private-server parameters of the client for the service (REST over plain HTTP) with
    // the application key, as TessaVo registerPrivateServerWithParams takes them.
    static platform::Value privateServerParams(const MessagingService& service, const std::string& appkey);
    // The arguments that point the member at the service (those parameters, the service's test
    // CA), in a home folder of its own.
    static std::vector<std::string> argumentsFor(const MessagingService& service, const std::string& appkey,
                                                 const std::string& home);
    // Starts the program with the arguments; true once it said "ready".
    bool start(const std::vector<std::string>& arguments,
               std::chrono::milliseconds limit = std::chrono::seconds(60));
    pid_t pid() const { return pid_; }

    // Writes one command line.
    bool command(const std::string& line);
    // Every line read so far.
    Lines lines() const;
    // The lines read after the first `first` (none when there are not more).
    Lines linesFrom(std::size_t first) const;
    // Waits until `done` holds for the lines read so far; false after `limit` or once the
    // process has ended without it.
    bool waitUntil(const std::function<bool(const Lines&)>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    // The first line read since line number `from` that starts with `prefix`, waiting for it.
    std::optional<std::string> expect(const std::string& prefix, std::size_t from = 0,
                                      std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    // Sends the command and waits for the first reply line starting with `prefix` after it.
    std::optional<std::string> call(const std::string& line, const std::string& prefix,
                                    std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Called on the reading thread with each batch of complete lines, after they are stored;
    // set it before the lines it should see arrive.
    void setLinesObserver(std::function<void(const Lines&)> observer);
    // The process's resident memory and threads now (from /proc); 0 when unknown.
    long residentKiB() const;
    long threads() const;

private:
    void readLines();

    pid_t pid_ = -1;
    int in_ = -1;   // its standard input
    int out_ = -1;  // its standard output
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Lines lines_;
    std::function<void(const Lines&)> observer_;
    bool ended_ = false;
};

// "VmRSS" and "Threads" of /proc/<pid>/status (pid 0: this process); 0 when unknown.
long procStatusField(pid_t pid, const char* field);

}  // namespace peers
