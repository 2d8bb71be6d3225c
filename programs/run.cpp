// The client's main program: starts the local messaging service, registers the client with
// its application key, registers two members over REST, signs one in, shows the session and
// signs it off again. Passwords and tokens are never printed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/UserDefaults.h"

namespace {

constexpr const char* kAppkey = "tessavo#demo";

void step(int n, const char* title) { std::printf("\n%d. %s\n", n, title); }

std::string describe(const std::shared_ptr<KQError>& error) {
    return error ? std::to_string(error->errorCode()) + " " + error->description() : "ok";
}

const char* stateName(std::int64_t state) {
    switch (state) {
        case 0: return "not signed in";
        case 1: return "checking input";
        case 2: return "checking the application key";
        case 3: return "getting the REST token";
        case 4: return "opening the account database";
        case 5: return "signing in to XMPP";
        case 6: return "signed in";
        case 7: return "signing off";
        case 8: return "signed in, last sign-off failed";
        default: return "?";
    }
}

// The login info with its secrets masked.
void printLoginInfo(const platform::Value& info) {
    for (auto it = info.begin(); it != info.end(); ++it) {
        const std::string& key = it.key();
        if (key == "password" || key == "token") {
            std::printf("     %-14s (hidden)\n", key.c_str());
        } else {
            std::string value = it->is_string() ? it->get<std::string>() : it->dump();
            std::printf("     %-14s %s\n", key.c_str(), value.c_str());
        }
    }
}

int fail(const char* what, peers::MessagingService& service) {
    std::printf("\nFAILED: %s\n", what);
    service.stop();
    return 1;
}

}  // namespace

int main() {
    std::printf("TessaVo messaging client: a session against the local messaging service\n");

    // A home of its own, removed at the end, so the run leaves nothing behind.
    std::string homeTemplate = (std::filesystem::temp_directory_path() / "tessavo-run-XXXXXX").string();
    if (!::mkdtemp(homeTemplate.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string home = homeTemplate;
    platform::Home::setRoot(home);
    platform::UserDefaults::resetStandardUserDefaults();

    step(1, "Starting the local messaging service (prosody with the service's modules)");
    peers::MessagingService service;
    if (!service.start()) {
        std::printf("   could not start it: %s\n", service.lastError().c_str());
        return 1;
    }
    std::printf("   domain %s, XMPP 127.0.0.1:%d, REST http://127.0.0.1:%d\n", service.domain().c_str(),
                service.c2sPort(), service.httpPort());

    step(2, "Registering the client with its application key");
    auto facade = TessaVo::sharedInstance();
    auto error = facade->registerPrivateServerWithParams(peers::MemberProcess::privateServerParams(service, kAppkey));
    // The service's certificate comes from its own test authority.
    XMPPManager::sharedInstance()->setTrustedCAFile(service.caFile().string());
    std::printf("   application key %s: %s (SDK %s)\n", kAppkey, describe(error).c_str(),
                facade->sdkVersion().c_str());
    if (error) return fail("registration", service);
    facade->applicationDidFinishLaunchingWithOptions(nullptr, std::nullopt);
    auto chat = facade->chatManager();

    step(3, "Registering two members over REST");
    for (const char* name : {"alice", "bob"}) {
        const std::string password = std::string(name) + "-pw";
        std::shared_ptr<KQError> registerError;
        const bool created = chat->registerNewAccount(name, password, &registerError);
        std::printf("   %-6s %s\n", name, created ? "created" : describe(registerError).c_str());
        if (!created) return fail("member registration", service);
    }

    step(4, "Signing alice in");
    std::shared_ptr<KQError> loginError;
    auto info = chat->loginWithUsername("alice", "alice-pw", &loginError);
    std::printf("   result: %s\n", describe(loginError).c_str());
    std::printf("   state %lld (%s), XMPP connected: %s\n", static_cast<long long>(chat->loginState()),
                stateName(chat->loginState()), chat->isConnected() ? "yes" : "no");
    if (!info) return fail("sign-in", service);
    std::printf("   login info:\n");
    printLoginInfo(KQConfigManager::shareManager()->loginInfo());

    step(5, "Signing alice off");
    // No device token was bound in this session, so there is nothing to unbind.
    std::shared_ptr<KQError> logoffError;
    chat->logoffWithUnbindDeviceToken(false, &logoffError);
    std::printf("   result: %s\n", describe(logoffError).c_str());
    std::printf("   state %lld (%s), stored login info %s\n", static_cast<long long>(chat->loginState()),
                stateName(chat->loginState()), chat->loadLastLoginInfo().empty() ? "cleared" : "kept");
    if (logoffError || chat->loginState() != 0) return fail("sign-off", service);

    step(6, "Stopping the local messaging service");
    service.stop();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    std::printf("   stopped.\n\nDone: alice signed in and signed off again.\n");
    return 0;
}
