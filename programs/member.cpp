// One member's chat engine in a process of its own, driven line by line, so that two signed-in
// members can talk through the local messaging service on one machine (the chat engine is one
// per process). Started by peers::MemberProcess.
//
// Arguments: --home <folder> --appkey <key> --rest <host:port> --im-host <host>
//            --im-port <port> --domain <domain> --muc <domain> --ca <file>
// Commands (standard input):     Replies and events (standard output, one line each):
//   login <user> <password>        ready                      (once set up)
//   logoff                         login ok | login error <code> <text>
//   quit                           logoff ok | logoff error <code> <text>
//                                  bye
// Everything else the client prints goes to standard error.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "TessaVo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/UserDefaults.h"

namespace {

// The protocol's own channel: the original standard output. File descriptor 1 is pointed at
// standard error, so nothing else the process prints can mix into it.
class Channel {
public:
    Channel() {
        fd_ = ::dup(STDOUT_FILENO);
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    void say(const std::string& line) {
        std::lock_guard lock(mutex_);
        std::string text = line;
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        text += '\n';
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

private:
    int fd_ = -1;
    std::mutex mutex_;
};

Channel* channel = nullptr;

std::string describe(const std::shared_ptr<KQError>& error) {
    return error ? std::to_string(error->errorCode()) + " " + error->description() : "ok";
}

std::string outcome(const char* what, const std::shared_ptr<KQError>& error) {
    return std::string(what) + (error ? " error " : " ") + describe(error);
}

// Runs one command line on the command queue.
void run(const std::shared_ptr<KQChatManager>& chat, const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "login") {
        std::string user, password;
        words >> user >> password;
        std::shared_ptr<KQError> error;
        chat->loginWithUsername(user, password, &error);
        channel->say(outcome("login", error));
    } else if (verb == "logoff") {
        std::shared_ptr<KQError> error;
        chat->logoffWithUnbindDeviceToken(false, &error);
        channel->say(outcome("logoff", error));
    } else {
        channel->say("unknown " + verb);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Channel out;
    channel = &out;
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    for (const char* required : {"--home", "--appkey", "--rest", "--im-host", "--im-port", "--domain", "--muc", "--ca"}) {
        if (!args.count(required)) {
            std::fprintf(stderr, "missing %s\n", required);
            return 2;
        }
    }
    std::filesystem::create_directories(args["--home"]);
    platform::Home::setRoot(args["--home"]);
    platform::UserDefaults::resetStandardUserDefaults();

    auto facade = TessaVo::sharedInstance();
    auto error = facade->registerPrivateServerWithParams(platform::Value{
        {"TESSAVO_APPKEY", args["--appkey"]},
        {"TESSAVO_API_ADDRESS", args["--rest"]},
        {"TESSAVO_IM_ADDRESS", args["--im-host"]},
        {"TESSAVO_IM_PORT", args["--im-port"]},
        {"TESSAVO_CHAT_DOMAIN", args["--domain"]},
        {"TESSAVO_GROUP_DOMAIN", args["--muc"]},
        {"TESSAVO_CONFIG_USEHTTPS", false},
    });
    if (error) {
        std::fprintf(stderr, "registration: %s\n", describe(error).c_str());
        return 1;
    }
    XMPPManager::sharedInstance()->setTrustedCAFile(args["--ca"]);
    facade->applicationDidFinishLaunchingWithOptions(nullptr, std::nullopt);
    auto chat = facade->chatManager();

    // Commands run one at a time off the main thread: the main run loop keeps serving the
    // main queue meanwhile (some of the engine's events arrive there).
    auto commands = platform::DispatchQueue::serial("member.commands");
    std::thread input([&] {
        for (std::string line; std::getline(std::cin, line);) {
            if (line == "quit") break;
            commands->async([chat, line] { run(chat, line); });
        }
        commands->async([] {
            channel->say("bye");
            platform::RunLoop::main().stop();
        });
    });
    out.say("ready");
    platform::RunLoop::main().run();
    input.join();
    if (chat->loginState() != KQChatManager::kLoginStateIdle) chat->logoffWithUnbindDeviceToken(false, nullptr);
    return 0;
}
