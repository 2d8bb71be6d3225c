// Starts the local messaging service with its media relay beside it, prints where they listen
// and runs until stdin closes or SIGTERM / SIGINT arrives.
//   tessavo-messaging-peer [--domain NAME] [--require-tls] [--no-compression]
//                          [--log-level LEVEL] [--user NAME:PASSWORD]...
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "peers/messaging/LoopbackServerMain.h"
#include "peers/messaging/MessagingService.h"
#include "peers/relay/ServiceWithRelay.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: tessavo-messaging-peer [--domain NAME] [--require-tls] [--no-compression]\n"
                 "                              [--log-level LEVEL] [--user NAME:PASSWORD]...\n");
    return 2;
}

}  // namespace

// Exit status: 2 for a bad command line, 1 when the services or an account cannot be set up or the
// server has stopped, 0 after an orderly end.
int main(int argc, char** argv) {
    peers::MessagingServiceOptions options;
    std::vector<std::pair<std::string, std::string>> users;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the option and moves `i` onto it, so the loop does not read it
        // again as an option. Gives nullptr when the option is the last argument.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--domain") {
            const char* v = value();
            if (!v) return usage();
            options.domain = v;
        } else if (arg == "--require-tls") {
            options.requireEncryption = true;
        } else if (arg == "--no-compression") {
            options.compression = false;
        } else if (arg == "--log-level") {
            const char* v = value();
            if (!v) return usage();
            options.logLevel = v;
        } else if (arg == "--user") {
            const char* v = value();
            // Split at the first colon, so a password may contain colons but a name may not:
            // "ann:a:b" is user "ann" with password "a:b".
            const char* colon = v ? std::strchr(v, ':') : nullptr;
            if (!colon) return usage();
            users.emplace_back(std::string(v, colon), std::string(colon + 1));
        } else {
            return usage();
        }
    }

    // Signals are taken through a descriptor; block them before any thread exists.
    const sigset_t signals = peers::blockEndSignals();
    // The blocked signals stay pending and make this descriptor readable, so the loop below can
    // wait for them and stdin in one poll().
    const int sigfd = signalfd(-1, &signals, SFD_CLOEXEC);

    peers::ServiceWithRelay services(options);
    if (!services.start()) {
        std::fprintf(stderr, "tessavo-messaging-peer: %s\n", services.lastError().c_str());
        return 1;
    }
    peers::MessagingService& service = services.service();
    peers::MediaRelay& relay = services.relay();
    // Accounts are made after the start and before "ready" is printed, so whoever waits for that
    // line can log in at once.
    for (const auto& [user, password] : users) {
        if (!service.createAccount(user, password)) {
            std::fprintf(stderr, "tessavo-messaging-peer: %s\n", service.lastError().c_str());
            return 1;
        }
    }
    // One key=value pair a line, with "ready" last to mark the list as complete. std::endl also
    // flushes, without which a reader on a pipe could wait for text still in the buffer.
    std::cout << "host=" << service.host() << "\n"
              << "c2s_port=" << service.c2sPort() << "\n"
              << "http_port=" << service.httpPort() << "\n"
              << "https_port=" << service.httpsPort() << "\n"
              << "domain=" << service.domain() << "\n"
              << "media_relay_port=" << relay.port() << "\n"
              << "muc_domain=" << service.mucDomain() << "\n"
              << "ca_file=" << service.caFile().string() << "\n"
              << "log_file=" << (service.folder() / "prosody.log").string() << "\n"
              << "ready" << std::endl;

    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sigfd, POLLIN, 0}};
    for (;;) {
        // An interrupted wait is simply started again; `revents` is not looked at after a failed
        // poll().
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) break;
        // Any event counts, not just POLLIN, because a closed pipe may report only POLLHUP. The
        // read then returns 0 and ends the loop; text that does arrive is thrown away.
        if (fds[0].revents) {
            char buf[256];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) break;
        }
        if (!service.isRunning()) {
            std::fprintf(stderr, "tessavo-messaging-peer: the server stopped\n%s\n",
                         service.logText().c_str());
            return 1;
        }
    }
    services.stop();
    return 0;
}
