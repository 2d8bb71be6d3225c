/*
 * Runs a child program over two pipes and keeps the lines it prints. start spawns it and starts
 * the reader thread, where readLines appends to lines_ under mutex_ and signals changed_.
 * waitUntil sleeps on that signal; expect is built on it, and call on command and expect. Lines
 * are only ever appended, so an index into lines_ stays valid as a starting point for later
 * searches.
 */
#include "peers/member/MemberProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "peers/messaging/MessagingService.h"

// POSIX leaves this declaration to the program; passing it to posix_spawn gives the child our
// environment.
extern char** environ;

namespace peers {

namespace {

// A pipe may take only part of the text: if 4 of 10 bytes go through, the next write starts at
// offset 4 with 6 left.
bool writeAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool startsWith(const std::string& line, const std::string& prefix) { return line.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

long procStatusField(pid_t pid, const char* field) {
    std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
    // The colon makes the whole field name match. atol then skips the blanks and stops at the
    // unit, so "VmRSS:   5120 kB" gives 5120.
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (startsWith(line, key)) return std::atol(line.c_str() + key.size());
    return 0;
}

MemberProcess::~MemberProcess() {
    if (pid_ > 0) {
        command("quit");
        if (in_ >= 0) ::close(in_);
        in_ = -1;
        // The reader ends when the process closes its output (it exits).
        waitUntil([](const Lines&) { return false; }, std::chrono::seconds(20));
        int status = 0;
        // 0 means the child has not exited yet. After the kill, the blocking waitpid reaps it, so
        // no zombie stays behind.
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    // The reader uses out_, so it is joined before the descriptor is closed.
    if (reader_.joinable()) reader_.join();
    if (out_ >= 0) ::close(out_);
}

std::string MemberProcess::programPath() {
    // An empty variable counts as unset.
    if (const char* path = std::getenv("TESSAVO_MEMBER"); path && *path) return path;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / "tessavo-member").string();
}

platform::Value MemberProcess::privateServerParams(const MessagingService& service, const std::string& appkey) {
    platform::Value params{{"TESSAVO_APPKEY", appkey}};
    params.update(service.clientServerParams());
    return params;
}

std::vector<std::string> MemberProcess::argumentsFor(const MessagingService& service, const std::string& appkey,
                                                     const std::string& home) {
    return {"--home", home, "--server", privateServerParams(service, appkey).dump(), "--ca", service.caFile().string()};
}

bool MemberProcess::start(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
    int toChild[2], fromChild[2];
    // Close-on-exec keeps the child from inheriting the raw pipe ends; the dup2 copies on its
    // standard streams stay open. If it held the write end of its own input, closing in_ would
    // never give it end of file.
    if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]), ::close(toChild[1]);
        return false;
    }
    const std::string program = programPath();
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of argvText, which must not grow or change from here until the
    // spawn.
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (rc != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return false;
    }
    // The reader uses out_, so the members are set before the thread starts. Call start once per
    // object: assigning to a joinable reader_ would terminate the program.
    pid_ = pid;
    in_ = toChild[1];
    out_ = fromChild[0];
    reader_ = std::thread([this] { readLines(); });
    return expect("ready", 0, limit).has_value();
}

void MemberProcess::readLines() {
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A read can end inside a line. "ab\ncd" stores "ab" and keeps "cd"; a following "e\n"
        // completes "cde".
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        Lines complete;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
            complete.push_back(pending.substr(start, nl - start));
        pending.erase(0, start);
        if (complete.empty()) continue;
        std::function<void(const Lines&)> observer;
        {
            std::lock_guard lock(mutex_);
            // The observer is copied under the lock but called after its release, so it may call
            // lines() or other locking methods without deadlock.
            observer = observer_;
            if (observer)
                lines_.insert(lines_.end(), complete.begin(), complete.end());
            else
                std::move(complete.begin(), complete.end(), std::back_inserter(lines_));
            changed_.notify_all();
        }
        if (observer) observer(complete);
    }
    std::lock_guard lock(mutex_);
    // Wakes the waiters at once, as no further line can come.
    ended_ = true;
    changed_.notify_all();
}

void MemberProcess::setLinesObserver(std::function<void(const Lines&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

bool MemberProcess::command(const std::string& line) { return in_ >= 0 && writeAll(in_, line + "\n"); }

MemberProcess::Lines MemberProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

MemberProcess::Lines MemberProcess::linesFrom(std::size_t first) const {
    std::lock_guard lock(mutex_);
    // Also keeps the iterator below from passing the end.
    if (first >= lines_.size()) return {};
    return Lines(lines_.begin() + static_cast<std::ptrdiff_t>(first), lines_.end());
}

// done runs with mutex_ held, so it must not call locking methods of this object. It is tested
// again after the wait, because the wait also ends when the output does.
bool MemberProcess::waitUntil(const std::function<bool(const Lines&)>& done, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(lines_) || ended_; }) && done(lines_);
}

std::optional<std::string> MemberProcess::expect(const std::string& prefix, std::size_t from,
                                                 std::chrono::milliseconds limit) const {
    std::optional<std::string> found;
    waitUntil(
        [&](const Lines& lines) {
            // Each wake scans again from the same index, so the earliest match wins.
            for (std::size_t i = from; i < lines.size(); ++i)
                if (startsWith(lines[i], prefix)) return found = lines[i], true;
            return false;
        },
        limit);
    return found;
}

std::optional<std::string> MemberProcess::call(const std::string& line, const std::string& prefix,
                                               std::chrono::milliseconds limit) {
    std::size_t from = 0;
    {
        // The count is taken before sending, or a quick reply could be stored first and missed.
        // With 7 lines stored, the search starts at index 7.
        std::lock_guard lock(mutex_);
        from = lines_.size();
    }
    if (!command(line)) return std::nullopt;
    return expect(prefix, from, limit);
}

// Without the check, a pid of 0 would read this process's own figures.
long MemberProcess::residentKiB() const { return pid_ > 0 ? procStatusField(pid_, "VmRSS") : 0; }
long MemberProcess::threads() const { return pid_ > 0 ? procStatusField(pid_, "Threads") : 0; }

}  // namespace peers
