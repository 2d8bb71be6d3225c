#pragma once
// A virtual X server (Xvfb) for a test program that draws on a display itself (the web
// engine): started with -displayfd, its number put in DISPLAY; it ends itself when the
// program's last connection closes (-terminate), and is killed when it never got one.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern "C" char** environ;

namespace kqtest {

class VirtualDisplay {
public:
    // False, with the reason, when Xvfb cannot start or names no display in 20 s.
    bool start(std::string* error) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return fail(error, "no pipe");
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "640x1136x24",
                                         "-nolisten", "tcp", "-terminate"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);  // kept open across exec
        // Its output holds no pipe of the program's (a test runner waits for those to close).
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        if (spawned == 0) {
            pollfd p{fds[0], POLLIN, 0};
            char c;
            while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        }
        ::close(fds[0]);
        if (spawned != 0) return fail(error, "Xvfb is not installed (scripts/setup installs it)");
        if (number.empty()) {
            stop();
            return fail(error, "Xvfb named no display");
        }
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }
    // Only for a server no client has used: one with a client ends with the program.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    static bool fail(std::string* error, const char* why) {
        if (error) *error = why;
        return false;
    }
    pid_t pid_ = -1;
};

}  // namespace kqtest
